// A usage record of a rollout log: a line whose payload/info holds
// total_token_usage, the session's cumulative token counts. The one rule
// that accepts such an object, for every reader of the logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/json_value.h"

namespace brelwick {

// One session's token split, as the last usage record of its log gives it.
struct UsageDetail {
  std::int64_t input = 0;  // all input tokens, cached ones included
  std::int64_t cached_input = 0;
  std::int64_t output = 0;

  friend bool operator==(const UsageDetail&, const UsageDetail&) = default;
};

// The uncached input of a split: input less cached input, never below 0
// (a record may count more cached input than input). Raises
// CountOverflowError when the difference does not fit.
std::int64_t uncached_input(const UsageDetail& split);

// Cumulative token counts as a usage record gives them.
struct TokenTotals {
  UsageDetail split;
  std::int64_t total = 0;  // total_tokens, else input + output

  friend bool operator==(const TokenTotals&, const TokenTotals&) = default;
};

// The text test that comes before any parsing: a line without the key, with
// its quotes, can hold no usage record.
inline constexpr std::string_view USAGE_KEY = "\"total_token_usage\"";

// The split of a usage object ({input_tokens, cached_input_tokens,
// output_tokens, ...}): input_tokens must be a whole number; the other two
// count as 0 when missing or null, and make the object unusable when they
// are present and no whole number. Nothing for a null pointer or a value
// that is no object.
std::optional<UsageDetail> split_of_usage(const JsonValue* usage);

// The same object's totals: its split, and total_tokens, which must be a
// whole number when present and not null, else input + output. Nothing
// where the split is, or where the sum does not fit.
std::optional<TokenTotals> totals_of_usage(const JsonValue* usage);

// A line that holds the usage key, parsed along the way to its record;
// nothing for any other line.
std::optional<JsonValue> parse_usage_line(std::string_view line);

// The total_token_usage object of such a line's document, when payload and
// info on the way to it are objects and it is one too.
const JsonValue* usage_object(const JsonValue& document);

// The split of a line already parsed (whole, or along the usage record's
// spine), and of a line not parsed yet.
std::optional<UsageDetail> usage_from_value(const JsonValue& document);
std::optional<UsageDetail> usage_from_line(std::string_view line);

// The totals of a line's usage record.
std::optional<TokenTotals> totals_from_line(std::string_view line);

}  // namespace brelwick
