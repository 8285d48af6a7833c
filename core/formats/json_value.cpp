#include "formats/json_value.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

// strtod_l and newlocale: POSIX, for a locale-independent strtod.
#include <locale.h>
#include <stdlib.h>

#include "formats/number_format.h"

namespace brelwick {

namespace {

JsonValue number_value(std::string text) {
  JsonValue value;
  value.kind = JsonValue::Kind::number;
  value.text = std::move(text);
  return value;
}

}  // namespace

JsonValue JsonValue::from_bool(bool value) {
  JsonValue result;
  result.kind = Kind::boolean;
  result.boolean = value;
  return result;
}

JsonValue JsonValue::from_string(std::string value) {
  JsonValue result;
  result.kind = Kind::string;
  result.text = std::move(value);
  return result;
}

JsonValue JsonValue::from_integer(std::int64_t value) {
  return number_value(std::to_string(value));
}

JsonValue JsonValue::from_double(double value) {
  return number_value(format_plain_number(value, NonFiniteStyle::json));
}

JsonValue JsonValue::array() {
  JsonValue result;
  result.kind = Kind::array;
  return result;
}

JsonValue JsonValue::object() {
  JsonValue result;
  result.kind = Kind::object;
  return result;
}

JsonValue& JsonValue::push(JsonValue item) {
  // Elements on anything but an array would be silently dropped by the
  // writer, so building such a value is a programming error.
  if (kind != Kind::array) throw std::logic_error("JsonValue::push on a value that is no array");
  items.push_back(std::move(item));
  return *this;
}

JsonValue& JsonValue::add(std::string name, JsonValue value) {
  if (kind != Kind::object) throw std::logic_error("JsonValue::add on a value that is no object");
  members.push_back(JsonMember{std::move(name), std::move(value)});
  return *this;
}

const JsonValue* JsonValue::find_last(std::string_view name) const {
  if (kind != Kind::object) return nullptr;
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (member->name == name) return &member->value;
  }
  return nullptr;
}

std::optional<std::int64_t> json_integer(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::number) return std::nullopt;
  const std::string& text = value.text;
  // from_chars alone would accept a prefix such as "3" of "3.0" or "1e5";
  // a fraction or an exponent makes the literal no integer, whatever its value.
  const std::size_t first_digit = !text.empty() && text.front() == '-' ? 1 : 0;
  if (first_digit == text.size()) return std::nullopt;
  for (std::size_t i = first_digit; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  std::int64_t result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return result;
}

std::optional<double> json_number(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::number) return std::nullopt;
  const std::string& text = value.text;
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  // from_chars is exact and locale-free; it takes no leading '+', which a
  // JSON number never has.
  double result = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow without a value; strtod
    // gives the rounded one (an infinity or a zero of the right sign). The
    // C locale keeps '.' the decimal point whatever locale a GUI has set.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text.c_str(), nullptr, c_locale);
  }
  if (error != std::errc()) return std::nullopt;
  return result;
}

}  // namespace brelwick
