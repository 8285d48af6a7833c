// The one CSV dialect of every file this system writes: UTF-8 with a
// byte-order mark, comma separator, a field quoted only when it holds a
// comma, a double quote, CR or LF (inner quotes doubled), every record ended
// by CR LF, numbers as plain numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brelwick {

using CsvField = std::variant<std::string, std::int64_t, double>;
using CsvRecord = std::vector<CsvField>;

// One field as it stands in the file (quoted when needed).
std::string csv_field(const CsvField& field);

// The whole file content: the byte-order mark, then every record.
std::string csv_text(std::span<const CsvRecord> records);

}  // namespace brelwick
