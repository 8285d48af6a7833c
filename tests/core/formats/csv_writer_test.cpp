#include "formats/csv_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brelwick {
namespace {

const std::string bom = "\xEF\xBB\xBF";

TEST(CsvField, QuotedOnlyWhenTheTextNeedsIt) {
  struct Case {
    CsvField field;
    std::string expected;
    const char* catches;
  };
  const Case cases[] = {
      {std::string("plain text"), "plain text", "quoting without need"},
      {std::string(""), "", "empty text quoted"},
      {std::string("项目 (未知项目)"), "项目 (未知项目)", "non-ASCII quoted or escaped"},
      {std::string(" padded ; x'y "), " padded ; x'y ", "spaces, semicolons or apostrophes quoted or trimmed"},
      {std::string("a,b"), "\"a,b\"", "comma left unquoted"},
      {std::string("say \"hi\""), "\"say \"\"hi\"\"\"", "inner quote not doubled"},
      {std::string("\""), "\"\"\"\"", "lone quote"},
      {std::string("line\nbreak"), "\"line\nbreak\"", "line feed left unquoted"},
      {std::string("carriage\rreturn"), "\"carriage\rreturn\"", "carriage return left unquoted"},
      {std::int64_t{0}, "0", "integer zero"},
      {std::int64_t{-1234567}, "-1234567", "integers grouped or signed wrongly"},
      {std::int64_t{INT64_MIN}, "-9223372036854775808", "smallest integer"},
      {12.5, "12.5", "double formatting"},
      {3.0, "3.0", "whole double written as an integer"},
      {0.0, "0.0", "double zero written as an integer"},
      {0.00001, "1e-05", "plain number layout"},
      {std::numeric_limits<double>::quiet_NaN(), "nan", "JSON word NaN in CSV"},
      {std::numeric_limits<double>::infinity(), "inf", "JSON word Infinity in CSV"},
      {-std::numeric_limits<double>::infinity(), "-inf", "JSON word -Infinity in CSV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(csv_field(c.field), c.expected);
  }
}

TEST(CsvText, ByteOrderMarkThenRecordsEndedByCrLf) {
  const std::vector<CsvRecord> records = {
      {std::string("项目"), std::string("会话数"), std::string("费用")},
      {std::string("a,b"), std::int64_t{3}, 1.5},
      {std::string(""), std::int64_t{0}, std::string("")},
  };
  EXPECT_EQ(csv_text(records), bom +
                                   "项目,会话数,费用\r\n"
                                   "\"a,b\",3,1.5\r\n"
                                   ",0,\r\n");
}

TEST(CsvText, EdgeShapes) {
  struct Case {
    std::vector<CsvRecord> records;
    std::string expected;
    const char* catches;
  };
  const Case cases[] = {
      {{}, bom, "missing byte-order mark or a stray line end without records"},
      {{CsvRecord{}}, bom + "\r\n", "an empty record dropped"},
      {{{std::string("multi\nline")}, {std::int64_t{1}}},
       bom + "\"multi\nline\"\r\n1\r\n", "line feed inside a field taken as record end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(csv_text(c.records), c.expected);
  }
}

}  // namespace
}  // namespace brelwick
