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

namespace brelwick::test {
namespace {

// The same data home with gpt-5.5 priced by kind: its session s1 (1,234,567
// tokens; 800,000 cached, 400,000 uncached, 34,567 output) costs
// 0.8 x 0.25 + 0.4 x 2.5 + 0.034567 x 20 = 1.89134, where the blended 2.5
// gave 3.09; everything else is as in the golden files.
class KindPricedReport : public ::testing::Test {
 protected:
  KindPricedReport() : data_(DataHome::script("cli/report_sessions.sql")) {
    data_.write_prices(
        R"({"house-model": 4, "gpt-5.5": {"input": 2.5, "cached_input": 0.25, "output": 20}})");
    result_ = run_tool({"--trend", "day", "--csv", data_.out("report.csv"), "--json", data_.out("report.json")},
                       data_);
  }

  ScopedTimeZone zone_{"UTC"};
  DataHome data_;
  RunResult result_;
};

TEST_F(KindPricedReport, CostsInConsoleCsvAndJsonAreThoseByKind) {
  ASSERT_EQ(result_.status, 0) << result_.err;
  // C:\Users\dev\work\app: 1.89134 + 2,000,000 x 0.055 = 2.00134.
  const std::string detail = "gpt-5.5 1.23M 1.89元 分项计价 (缓存命中 0.80M / 未命中 0.40M / 输出 0.03M)";
  EXPECT_NE(result_.out.find("work\\app              2       3,234,567            2.00\n"
                             "    deepseek-v4-flash 2.00M 0.11元; " +
                             detail + "\n"),
            std::string::npos)
      << result_.out;
  // 2025-03-07: s1 and s5 (250,000 at the blended 2.0): 1.89134 + 0.5.
  EXPECT_NE(result_.out.find("\n2025-03-07     2       1,484,567            2.39\n"), std::string::npos)
      << result_.out;
  EXPECT_NE(result_.out.find("\n说明:费用为估算(混合单价;分项计价(输入/缓存输入/输出各一价):gpt-5.5),"
                             "实际以平台账单为准;\n"),
            std::string::npos)
      << result_.out;

  EXPECT_NE(read_text(data_.out("report.csv")).find("C:\\Users\\dev\\work\\app,2,3234567,2.0,"
                                                    "deepseek-v4-flash 2.00M 0.11元; " +
                                                    detail + "\r\n"),
            std::string::npos);

  const std::string json = read_text(data_.out("report.json"));
  EXPECT_NE(json.find("  \"prices_cny_per_million\": {\n    \"deepseek-v4-flash\": 0.055,\n"
                      "    \"deepseek-v4-pro\": 0.15,\n    \"gpt-5.4\": 2.0,\n    \"house-model\": 4.0\n  },\n"
                      "  \"kind_prices_cny_per_million\": {\n    \"gpt-5.5\": {\n      \"input\": 2.5,\n"
                      "      \"cached_input\": 0.25,\n      \"output\": 20.0\n    }\n  },\n  \"projects\": ["),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"cost_cny\": 2.0,\n      \"detail\": \"deepseek-v4-flash 2.00M 0.11元; " + detail + "\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"period\": \"2025-03-07\",\n        \"sessions\": 2,\n        \"tokens\": 1484567,\n"
                      "        \"cost_cny\": 2.39,"),
            std::string::npos)
      << json;
}

// A blended price given on the command line replaces a price by kind, as
// it replaces any price; the JSON report then has no kind prices at all.
TEST(KindPrices, CommandLinePriceIsBlended) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  data.write_prices(R"({"gpt-5.5": {"input": 2.5, "output": 20}})");
  const RunResult result = run_tool({"--price", "gpt-5.5=2.5", "--json", data.out("r.json")}, data);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string json = read_text(data.out("r.json"));
  EXPECT_EQ(json.find("kind_prices_cny_per_million"), std::string::npos);
  EXPECT_NE(json.find("\"gpt-5.5\": 2.5,"), std::string::npos);
  EXPECT_NE(result.out.find("\n说明:费用为估算(混合单价),实际以平台账单为准;\n"), std::string::npos) << result.out;
}

// A malformed price by kind ends the run like any malformed price file, its
// message naming the model.
TEST(KindPrices, MalformedPriceByKindEndsTheRun) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  data.write_prices(R"({"gpt-5.5": {"input": 2.5, "cache_input": 0.25}})");
  const RunResult result = run_tool({}, data);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(": 模型 gpt-5.5 的分项价格有未知的类别 cache_input(只能是 input, cached_input, output)"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace brelwick::test
