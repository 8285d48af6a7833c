#include "formats/csv_writer.h"

#include <string_view>
#include <type_traits>

#include "formats/number_format.h"

namespace brelwick {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string quoted_text(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string csv_field(const CsvField& field) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return quoted_text(value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(value);
        } else {
          // Plain numbers never hold a comma or a quote, so never need quoting.
          return format_plain_number(value, NonFiniteStyle::lower);
        }
      },
      field);
}

std::string csv_text(std::span<const CsvRecord> records) {
  std::string out(byte_order_mark);
  for (const CsvRecord& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      out += csv_field(record[i]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace brelwick
