// A JSON document as plain values. Numbers keep their literal text, so a
// reader can tell 3 from 3.0 and a writer lays numbers out exactly as the
// caller formatted them. Object members keep document order and duplicates;
// lookups decide which duplicate counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelwick {

struct JsonMember;

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  // number: its literal text (NaN, Infinity and -Infinity included);
  // string: its value as UTF-8.
  std::string text;
  std::vector<JsonValue> items;     // array elements
  std::vector<JsonMember> members;  // object members, in document order

  static JsonValue null_value();
  static JsonValue from_bool(bool value);
  static JsonValue from_string(std::string value);
  static JsonValue from_integer(std::int64_t value);
  // A double in the shortest round-trip form, NaN/Infinity/-Infinity when
  // not finite.
  static JsonValue from_double(double value);
  static JsonValue array();
  static JsonValue object();

  // Append an element or a member and return this value, so calls chain.
  // Calling push on a non-array or add on a non-object throws
  // std::logic_error.
  JsonValue& push(JsonValue item);
  JsonValue& add(std::string name, JsonValue value);

  bool is_object() const { return kind == Kind::object; }
  // The value of the last member with this name, as a JSON object read into
  // a map would hold it; nullptr when absent or when this is no object.
  const JsonValue* find_last(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Defined here, once JsonMember is complete: a body inside JsonValue would
// need the destructor of std::vector<JsonMember> while JsonMember is still
// incomplete, which clang refuses.
inline JsonValue JsonValue::null_value() { return {}; }

// The value of an integer literal (no fraction, no exponent) that fits in 64
// bits; nothing for any other value.
std::optional<std::int64_t> json_integer(const JsonValue& value);

// The double nearest to a number literal (NaN and the infinities included);
// nothing for any other kind of value.
std::optional<double> json_number(const JsonValue& value);

}  // namespace brelwick
