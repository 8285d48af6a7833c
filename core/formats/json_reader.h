// Reading JSON text into JsonValue. Accepts the bare words NaN, Infinity and
// -Infinity wherever a number may stand, and nothing else beyond standard
// JSON. A byte-order mark is not skipped here: callers that allow one strip
// exactly one themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "formats/json_value.h"

namespace brelwick {

class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one JSON value, surrounded by optional white space. Raises
// JsonParseError with a description and the byte offset of the fault.
JsonValue parse_json(std::string_view text);

// The same, without an exception: nothing when the text is not one valid
// JSON value. Used on the hot path of the rollout scan.
std::optional<JsonValue> try_parse_json(std::string_view text);

// Like try_parse_json, but builds in full only the values along `spine`, a
// chain of member names from the top: the object at each step, and at the
// end the scalar members of the last one. Every other value is a bare node
// of its kind (no text, no members, no items). The whole text must still be
// valid JSON. The rollout scan reads one record out of lines that may carry
// long transcripts beside it.
std::optional<JsonValue> try_parse_json_along(std::string_view text, std::span<const std::string_view> spine);

// The same along several spines at once: the values along each are built,
// and the scalar members of each one's end (an empty spine: those of the
// top-level object). More than MAX_SPINES spines build everything.
using Spine = std::span<const std::string_view>;
inline constexpr std::size_t MAX_SPINES = 32;
std::optional<JsonValue> try_parse_json_along(std::string_view text, std::span<const Spine> spines);

}  // namespace brelwick
