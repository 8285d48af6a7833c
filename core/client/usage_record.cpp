#include "client/usage_record.h"

#include <algorithm>

#include "formats/json_reader.h"
#include "formats/number_format.h"

namespace brelwick {

namespace {

// A count that may be left out: 0 when missing or null, nothing when it is
// present and no whole number.
std::optional<std::int64_t> optional_count(const JsonValue& usage, std::string_view name) {
  const JsonValue* member = usage.find_last(name);
  if (member == nullptr || member->kind == JsonValue::Kind::null) return 0;
  return json_integer(*member);
}

}  // namespace

std::int64_t uncached_input(const UsageDetail& split) {
  return std::max<std::int64_t>(0, subtract_counts(split.input, split.cached_input));
}

std::optional<UsageDetail> split_of_usage(const JsonValue* usage) {
  if (usage == nullptr || !usage->is_object()) return std::nullopt;
  const JsonValue* input = usage->find_last("input_tokens");
  if (input == nullptr) return std::nullopt;
  const auto input_tokens = json_integer(*input);
  if (!input_tokens) return std::nullopt;
  const auto cached = optional_count(*usage, "cached_input_tokens");
  const auto output = optional_count(*usage, "output_tokens");
  if (!cached || !output) return std::nullopt;
  return UsageDetail{*input_tokens, *cached, *output};
}

std::optional<TokenTotals> totals_of_usage(const JsonValue* usage) {
  const auto split = split_of_usage(usage);
  if (!split) return std::nullopt;
  TokenTotals totals{*split, 0};
  const JsonValue* total = usage->find_last("total_tokens");
  if (total != nullptr && total->kind != JsonValue::Kind::null) {
    const auto value = json_integer(*total);
    if (!value) return std::nullopt;
    totals.total = *value;
    return totals;
  }
  try {
    totals.total = add_counts(split->input, split->output);
  } catch (const CountOverflowError&) {
    return std::nullopt;
  }
  return totals;
}

std::optional<JsonValue> parse_usage_line(std::string_view line) {
  if (line.find(USAGE_KEY) == std::string_view::npos) return std::nullopt;
  static constexpr std::string_view spine[] = {"payload", "info", "total_token_usage"};
  auto doc = try_parse_json_along(line, spine);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

const JsonValue* usage_object(const JsonValue& document) {
  const JsonValue* payload = document.find_last("payload");
  if (payload == nullptr || !payload->is_object()) return nullptr;
  const JsonValue* info = payload->find_last("info");
  if (info == nullptr || !info->is_object()) return nullptr;
  const JsonValue* usage = info->find_last("total_token_usage");
  if (usage == nullptr || !usage->is_object()) return nullptr;
  return usage;
}

std::optional<UsageDetail> usage_from_value(const JsonValue& document) { return split_of_usage(usage_object(document)); }

std::optional<UsageDetail> usage_from_line(std::string_view line) {
  const auto doc = parse_usage_line(line);
  if (!doc) return std::nullopt;
  return usage_from_value(*doc);
}

std::optional<TokenTotals> totals_from_line(std::string_view line) {
  const auto doc = parse_usage_line(line);
  if (!doc) return std::nullopt;
  return totals_of_usage(usage_object(*doc));
}

}  // namespace brelwick
