// The console report and the three report files of one run over a small data
// home, compared byte for byte with expectations written out by hand.
#include <gtest/gtest.h>

#include "report_run.h"

namespace brelwick::test {
namespace {

class ReportGolden : public ::testing::Test {
 protected:
  ReportGolden() : data_(DataHome::script("cli/report_sessions.sql")) {
    data_.write_prices(R"({"house-model": 4})");
    result_ = run_tool({"--trend", "day", "--csv", data_.out("report.csv"), "--trend-csv",
                        data_.out("trend.csv"), "--json", data_.out("report.json")},
                       data_);
  }

  std::string golden(std::string_view name) const {
    std::string text = read_text(data_file(std::string("cli/golden/") + std::string(name)));
    text = replace_all(text, "{home}", data_.home().string());
    return replace_all(text, "{out}", data_.out_dir().string());
  }

  ScopedTimeZone zone_{"UTC"};
  DataHome data_;
  RunResult result_;
};

TEST_F(ReportGolden, ConsoleReport) {
  EXPECT_EQ(result_.status, 0) << result_.err;
  EXPECT_EQ(result_.err, "");
  EXPECT_EQ(result_.out, golden("console_day.txt"));
}

TEST_F(ReportGolden, CsvReport) {
  ASSERT_EQ(result_.status, 0) << result_.err;
  EXPECT_EQ(read_text(data_.out("report.csv")), golden("report.csv"));
}

TEST_F(ReportGolden, TrendCsv) {
  ASSERT_EQ(result_.status, 0) << result_.err;
  EXPECT_EQ(read_text(data_.out("trend.csv")), golden("trend_day.csv"));
}

TEST_F(ReportGolden, JsonReport) {
  ASSERT_EQ(result_.status, 0) << result_.err;
  EXPECT_EQ(read_text(data_.out("report.json")), golden("report.json"));
}

}  // namespace
}  // namespace brelwick::test
