// Reading JSON text into JsonValue. Accepts the bare words NaN, Infinity and
// -Infinity wherever a number may stand, and nothing else beyond standard
// JSON. A byte-order mark is not skipped here: callers that allow one strip
// exactly one themselves.
#pragma once

#include <stdexcept>
#include <string_view>

#include "json_value.h"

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

}  // namespace brelwick
