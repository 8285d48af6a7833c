/*
 * Turns a JsonValue tree into indented text in one recursive walk that appends to a single string.
 * to_json_text starts write_value at depth 0, and containers call it again for their children one
 * level deeper. String values and member names share write_string, so both are escaped alike.
 */
#include "formats/json_writer.h"

#include <cstddef>

namespace brelwick {

namespace {

void write_string(std::string& out, const std::string& text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out += hex_digits[byte >> 4];
          out += hex_digits[byte & 0xF];
        } else {
          // Non-ASCII bytes, DEL and the Unicode line separators stay raw:
          // the files are UTF-8 and meant to be readable as they are.
          out += c;
        }
      }
    }
  }
  out += '"';
}

// depth must not be negative, as the cast would make it a huge count.
void new_line(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Only kind decides which fields are read. The caller has already placed the cursor, so nothing is
// indented before the value itself.
void write_value(std::string& out, const JsonValue& value, int depth) {
  switch (value.kind) {
    case JsonValue::Kind::null: out += "null"; return;
    case JsonValue::Kind::boolean: out += value.boolean ? "true" : "false"; return;
    // The literal was formatted by whoever built the value (3 and 3.0 differ).
    case JsonValue::Kind::number: out += value.text; return;
    case JsonValue::Kind::string: write_string(out, value.text); return;
    case JsonValue::Kind::array:
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        new_line(out, depth + 1);
        write_value(out, value.items[i], depth + 1);
      }
      // Back at the container's own depth, so the bracket lines up with the line that opened it.
      new_line(out, depth);
      out += ']';
      return;
    case JsonValue::Kind::object:
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      // Duplicate names are all written, in stored order.
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out += ',';
        new_line(out, depth + 1);
        write_string(out, value.members[i].name);
        out += ": ";
        write_value(out, value.members[i].value, depth + 1);
      }
      new_line(out, depth);
      out += '}';
      return;
  }
}

}  // namespace

std::string to_json_text(const JsonValue& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

}  // namespace brelwick
