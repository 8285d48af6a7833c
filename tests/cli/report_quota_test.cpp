// --quota: the rate-limit windows the client last saw, as a block after the
// source and range lines and as the JSON report's last member; nothing of
// it without the option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/json_reader.h"
#include "report_run.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

// fixed_now() is 2025-06-15 12:34:56 UTC; the 5-hour window resets at 15:30
// that day, the weekly one on 06-18 at 09:04.
constexpr std::int64_t FIVE_HOUR_RESET = 1750001400;
constexpr std::int64_t WEEKLY_RESET = 1750237440;

// Builds one complete log line, newline included. `rate_limits` goes in as raw JSON, so a caller
// can pass an object with null windows; the closing braces end the payload and then the whole
// event.
std::string count_line(const std::string& timestamp, std::int64_t input, const std::string& rate_limits) {
  return R"({"timestamp":")" + timestamp +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"cached_input_tokens":0,"output_tokens":0}},"rate_limits":)" + rate_limits +
         "}}\n";
}

// Both windows with fixed lengths and reset times: 300 minutes are 5 hours and 10080 are 7 x 24 x
// 60, a week. std::to_string writes 42.0 as 42.000000, which reads back as the same number, so the
// report can still show 42.0.
std::string windows(double primary, double secondary) {
  return R"({"limit_id":"codex","primary":{"used_percent":)" + std::to_string(primary) +
         R"(,"window_minutes":300,"resets_at":)" + std::to_string(FIVE_HOUR_RESET) +
         R"(},"secondary":{"used_percent":)" + std::to_string(secondary) +
         R"(,"window_minutes":10080,"resets_at":)" + std::to_string(WEEKLY_RESET) + R"(},"credits":null})";
}

// Two sessions; the one listed first in the index wrote last.
void write_home(const DataHome& data, const std::string& first_log, const std::string& second_log) {
  const fs::path a = data.home() / "sessions" / "rollout-a.jsonl";
  const fs::path b = data.home() / "sessions" / "rollout-b.jsonl";
  write_text(a, first_log);
  write_text(b, second_log);
  // Each row leads to its log through rollout_path. Row a has the later creation time, so a case
  // that gives it the later log entry agrees with the index order, and the timestamps inside the
  // logs decide which is newer.
  make_database(data.index(),
                "CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT, model_provider TEXT, "
                "tokens_used INTEGER, created_at INTEGER);\n"
                "INSERT INTO threads VALUES ('a', '" + a.string() + "', '/w/app', 'gpt-5.5', 'openai', 100, 1749900000),"
                "('b', '" + b.string() + "', '/w/app', 'gpt-5.5', 'openai', 50, 1749800000);\n");
}

// The console output without the lines after the range line that --quota
// adds, to hold against a run without it.
std::string without_lines(std::string text, const std::vector<std::string>& lines) {
  // Each line is removed once, at its first occurrence.
  for (const std::string& line : lines) {
    const auto at = text.find(line + "\n");
    // The marker text cannot equal a console report, so the caller's comparison fails and shows
    // which line was absent.
    if (at == std::string::npos) return "(missing " + line + ")";
    // The extra character is the newline; leaving it would keep a blank line that the plain run
    // does not have.
    text.erase(at, line.size() + 1);
  }
  return text;
}

// The two logs of a data home and what --quota must make of them. `lines` serves twice: to build
// the expected block and to strip it from the output again.
struct QuotaCase {
  const char* why;
  std::string first_log;
  std::string second_log;
  std::vector<std::string> lines;
  std::string json;  // the "quota" member as written
};

// GoogleTest finds this overload by argument lookup and prints the sentence instead of the raw
// bytes of the struct. The cases have no name generator, since sentences with spaces are not valid
// test names.
void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.why; }

class ReportQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(ReportQuota, BlockAndJsonOnlyWithTheOption) {
  const QuotaCase& c = GetParam();
  DataHome data;
  write_home(data, c.first_log, c.second_log);
  const std::string source = data.index().string();

  // Both runs read the same home and differ only in the option and the JSON file name, so any
  // other difference in their output is an error.
  const RunResult plain = run_tool({"--json", data.out("plain.json")}, data);
  const RunResult quota = run_tool({"--quota", "--json", data.out("quota.json")}, data);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(quota.status, 0) << quota.err;

  std::string block;
  for (const std::string& line : c.lines) block += line + "\n";
  // Position 0 pins the block's place: directly after the range line, with one blank line behind
  // it.
  EXPECT_EQ(quota.out.rfind("Codex 数据源:" + source + "\n统计范围:全部历史\n" + block + "\n", 0), 0u) << quota.out;
  // The confirmation line names the JSON file, so that name is made equal before the two outputs
  // are compared.
  EXPECT_EQ(test::replace_all(without_lines(quota.out, c.lines), "quota.json", "plain.json"), plain.out);

  const std::string plain_json = read_text(data.out("plain.json"));
  const std::string quota_json = read_text(data.out("quota.json"));
  // This searches the whole document, including the source path it quotes, so the data home's path
  // must not contain the word either.
  EXPECT_EQ(plain_json.find("quota"), std::string::npos);
  // The same document with one more member at its end.
  const std::string member = ",\n  \"quota\": " + c.json + "\n}";
  // Without this check a shorter document would make the unsigned subtraction below wrap around.
  ASSERT_GE(quota_json.size(), member.size());
  EXPECT_EQ(quota_json.substr(quota_json.size() - member.size()), member);
  // Cutting the member off also removes the closing brace, which is put back to get the plain
  // document byte for byte.
  EXPECT_EQ(quota_json.substr(0, quota_json.size() - member.size()) + "\n}", plain_json);
  // The first three bytes are the UTF-8 byte order mark, which is skipped before parsing.
  EXPECT_NO_THROW(parse_json(std::string_view(quota_json).substr(3)));
}

// In the second case the reset, 1749950000, is 01:13:20 on 06-15 and so before the fixed 12:34:56:
// the text drops the percentage, but the JSON keeps 99.5. In the third the newest log has the last
// word: its null windows are not filled from the older log's 42 and 17.
INSTANTIATE_TEST_SUITE_P(
    Quota, ReportQuota,
    ::testing::Values(
        QuotaCase{"the newer log's windows, though its row comes first",
                  count_line("2025-06-15T12:00:00.500Z", 100, windows(42.0, 17.0)),
                  count_line("2025-06-15T11:00:00Z", 50, windows(90.0, 80.0)),
                  {"5 小时额度 已用 42%  ·  15:30 重置", "每周额度 已用 17%  ·  06-18 09:04 重置"},
                  "{\n"
                  "    \"recorded_at\": \"2025-06-15T12:00:00.500Z\",\n"
                  "    \"primary\": {\n"
                  "      \"used_percent\": 42.0,\n"
                  "      \"window_minutes\": 300,\n"
                  "      \"resets_at\": 1750001400,\n"
                  "      \"reset_passed\": false,\n"
                  "      \"text\": \"5 小时额度 已用 42%  ·  15:30 重置\"\n"
                  "    },\n"
                  "    \"secondary\": {\n"
                  "      \"used_percent\": 17.0,\n"
                  "      \"window_minutes\": 10080,\n"
                  "      \"resets_at\": 1750237440,\n"
                  "      \"reset_passed\": false,\n"
                  "      \"text\": \"每周额度 已用 17%  ·  06-18 09:04 重置\"\n"
                  "    }\n"
                  "  }"},
        QuotaCase{"a passed reset, and a missing window",
                  count_line("2025-06-14T20:00:00Z", 100,
                             R"({"primary":{"used_percent":99.5,"window_minutes":300,"resets_at":1749950000},"secondary":null})"),
                  "",
                  {"5 小时额度 已重置(上次记录 06-14 20:00)"},
                  "{\n"
                  "    \"recorded_at\": \"2025-06-14T20:00:00Z\",\n"
                  "    \"primary\": {\n"
                  "      \"used_percent\": 99.5,\n"
                  "      \"window_minutes\": 300,\n"
                  "      \"resets_at\": 1749950000,\n"
                  "      \"reset_passed\": true,\n"
                  "      \"text\": \"5 小时额度 已重置(上次记录 06-14 20:00)\"\n"
                  "    },\n"
                  "    \"secondary\": null\n"
                  "  }"},
        QuotaCase{"the newest log has null windows: none",
                  count_line("2025-06-15T12:00:00Z", 100, R"({"primary":null,"secondary":null})"),
                  count_line("2025-06-15T11:00:00Z", 50, windows(42.0, 17.0)),
                  {"未找到额度记录"},
                  "{\n"
                  "    \"recorded_at\": null,\n"
                  "    \"primary\": null,\n"
                  "    \"secondary\": null\n"
                  "  }"}));

TEST(ReportQuotaOption, PrefixHelpAndNoValue) {
  DataHome data;
  write_home(data, count_line("2025-06-15T12:00:00Z", 100, windows(42.0, 17.0)), "");
  // --q is enough because no other option begins with it.
  const RunResult prefix = run_tool({"--q"}, data);
  ASSERT_EQ(prefix.status, 0) << prefix.err;
  EXPECT_NE(prefix.out.find("\n5 小时额度 已用 42%"), std::string::npos) << prefix.out;

  // The option is a flag, so a value after the equals sign is a usage error whose message quotes
  // that value.
  const RunResult valued = run_tool({"--quota=1"}, data);
  EXPECT_EQ(valued.status, 2);
  EXPECT_EQ(last_line(valued.err), "brelwick-report: error: 参数 --quota: 不接受值:'1'");

  const RunResult help = run_tool({"--help"}, data);
  EXPECT_NE(help.out.find("[--quota]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  --quota               另显示 5 小时与每周额度的用量(取最近一次记录)\n"), std::string::npos)
      << help.out;
}

}  // namespace
}  // namespace brelwick::test
