// Whole runs of the tool: the order of its checks, the price overrides, the
// failures and their exit statuses, the report files and their confirmation
// lines, the --days cut-off and the local dates of the trends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <limits>

#include "report_run.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string USAGE_LINE = "usage: brelwick-report [-h]";
// Begins the last error line of runs that end with status 2. Failures with status 1 print their
// message without it.
const std::string ERROR_PREFIX = "brelwick-report: error: ";
// The last line of the console report itself. Confirmations of saved files come after it, so
// output that ends with this line confirmed no file.
const std::string CLOSING = "     DeepSeek 官方近期公告将上调 API 价格,请关注官方定价页。\n";
// The UTF-8 byte order mark with which the CSV and JSON files begin. The console report has none,
// so it also shows where a CSV starts inside other text.
const std::string BOM = "\xEF\xBB\xBF";

// An index without rows is enough for a run to succeed. A test can append INSERT statements to
// this text to add sessions.
const std::string LOOSE_TABLE =
    "CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT, "
    "model_provider TEXT, tokens_used INTEGER, created_at INTEGER);\n";

// The size is compared first, because the start position would wrap around for a text shorter than
// the tail. An empty tail matches any text.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A run that one of the early checks must stop. Status 2 stands for a usage error and status 1 for
// a failure such as a bad price file or an impossible look-back.
struct CheckCase {
  const char* name;
  Args args;
  int status;
  const char* last_error_line;  // exact for status 2; unused for status 1
  const char* prices_file;      // nullptr: none
};

class ToolChecks : public ::testing::TestWithParam<CheckCase> {};

// No session index exists: a check that wrongly let the run go on would end
// it with status 1 and the missing-index message instead.
TEST_P(ToolChecks, StopTheRunInOrder) {
  const CheckCase& c = GetParam();
  DataHome data(std::nullopt);
  // Null leaves the home without a price file, which is different from an empty one: an empty file
  // is malformed and would end the run itself.
  if (c.prices_file) data.write_prices(c.prices_file);
  const RunResult result = run_tool(c.args, data);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "");
  // Usage errors are pinned to their exact last line. For status 1 it is enough that there is a
  // message which is neither the usage text nor the missing-index one.
  if (c.status == 2) {
    EXPECT_EQ(result.err.rfind(USAGE_LINE, 0), 0u) << result.err;
    EXPECT_EQ(last_line(result.err), ERROR_PREFIX + c.last_error_line);
  } else {
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.err.find("usage:"), std::string::npos) << result.err;
    // This message would mean that the run got past the check under test and went on to look for
    // the index.
    EXPECT_EQ(result.err.find("找不到 Codex 数据库"), std::string::npos) << result.err;
  }
}

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
    return tested.param.name;
  }
};

// Rows with two faults fix the order: the price file is read first, then the --price items in
// turn, then --days. An item is split at its first equals sign, so "a=b=1" has the value "b=1",
// which is no number. A look-back of 1000000 days is over 2700 years and ends before year 1, which
// gives status 1 rather than 2.
INSTANTIATE_TEST_SUITE_P(
    Run, ToolChecks,
    ::testing::Values(
        CheckCase{"bad_price_before_days_zero", {"--price", "gpt-5.5", "--days", "0"}, 2,
                  "--price 格式应为 MODEL=价格:gpt-5.5", nullptr},
        CheckCase{"price_value_not_a_number", {"--price", "gpt-5.5=abc"}, 2,
                  "--price 价格必须是数字:gpt-5.5=abc", nullptr},
        CheckCase{"second_equals_stays_in_value", {"--price", "a=b=1"}, 2,
                  "--price 价格必须是数字:a=b=1", nullptr},
        CheckCase{"decimal_comma", {"--price", "a=1,5"}, 2, "--price 价格必须是数字:a=1,5",
                  nullptr},
        CheckCase{"empty_value", {"--price", "a="}, 2, "--price 价格必须是数字:a=", nullptr},
        CheckCase{"item_quoted_unchanged", {"--price", " x = 1 2 "}, 2,
                  "--price 价格必须是数字: x = 1 2 ", nullptr},
        CheckCase{"first_bad_item_wins", {"--price", "a=1", "--price", "b=x", "--price", "c"}, 2,
                  "--price 价格必须是数字:b=x", nullptr},
        CheckCase{"negative_number_item", {"--price", "-1"}, 2, "--price 格式应为 MODEL=价格:-1",
                  nullptr},
        CheckCase{"days_zero", {"--days", "0"}, 2, "--days 必须 >= 1", nullptr},
        CheckCase{"days_negative", {"--days", "-3"}, 2, "--days 必须 >= 1", nullptr},
        CheckCase{"days_below_64_bits", {"--days", "-99999999999999999999"}, 2,
                  "--days 必须 >= 1", nullptr},
        CheckCase{"good_price_then_days_zero", {"--price", "a=1", "--days", "0"}, 2,
                  "--days 必须 >= 1", nullptr},
        CheckCase{"price_file_read_before_price_items", {"--price", "bad"}, 1, "", "[]"},
        CheckCase{"days_before_year_one", {"--days", "1000000"}, 1, "", nullptr},
        CheckCase{"days_at_64_bit_limit", {"--days", "9223372036854775807"}, 1, "", nullptr},
        CheckCase{"days_saturated", {"--days", "99999999999999999999"}, 1, "", nullptr}),
    CaseName());

// The look-back message shows the value as it was typed: a value beyond 64
// bits is held saturated, and the saturated number was never typed.
TEST(DaysLookBack, MessageEchoesTheValueAsTyped) {
  DataHome data(std::nullopt);
  // The three spellings are a number beyond 64 bits, the largest 64-bit number with underscores,
  // and full-width digits. Printing the held number would change each of them.
  for (const char* typed : {"99999999999999999999", "9_223_372_036_854_775_807", "１０００００００"}) {
    SCOPED_TRACE(typed);
    // The spaces around the value are not part of the expected message, so the echo is the typed
    // text after trimming and otherwise unchanged.
    const RunResult result = run_tool({"--days", std::string(" ") + typed + " "}, data);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("无法计算 --days ") + typed + " 的起始时间:日期早于公元 1 年\n");
  }
}

TEST(MissingIndex, TwoLineMessageNothingOnStdoutStatusOne) {
  // The second set passes the --days check before the index is looked for, and the message must be
  // the same with or without options.
  for (const Args& args : {Args{}, Args{"--days", "7", "--csv", "never.csv"}}) {
    DataHome data(std::nullopt);
    const RunResult result = run_tool(args, data);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "找不到 Codex 数据库:" + (data.home() / "state_5.sqlite").string() +
                              "\n请确认 CODEX_HOME 或 ~/.codex 路径正确。\n");
  }
}

TEST(MalformedPriceFile, EndsWithStatusOneBeforeAnyOutput) {
  // "[]" and the quoted text are valid JSON but not objects; the others do not parse, the empty
  // file included. None of them may be treated like an absent price file.
  for (const char* content : {"[]", "{", "", "{\"a\": 1,}", "\"text\""}) {
    SCOPED_TRACE(content);
    // The index is usable here, so the failure can come only from the price file.
    DataHome data(LOOSE_TABLE);
    data.write_prices(content);
    const RunResult result = run_tool({}, data);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
}

// The "prices_cny_per_million" members of a JSON report, one per line.
std::string price_members(const std::string& json) {
  // The text includes the line break after the brace, so the result starts with the first member's
  // indentation.
  const std::string open = "\"prices_cny_per_million\": {\n";
  const auto from = json.find(open);
  // A marker instead of an exception: the caller's comparison fails and shows what was wrong.
  if (from == std::string::npos) return "<no price object>";
  // The object's closing brace is indented by two spaces and its members by four, so the first
  // match is the end of this object. The position is that of the line break, which is thus left
  // out of the result.
  const auto to = json.find("\n  }", from);
  return json.substr(from + open.size(), to - from - open.size());
}

// Joins expected members in the layout that price_members() cuts out: two lines A and B give A and
// a comma on one line and B on the next, each indented by four spaces.
std::string members(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += (i ? ",\n    " : "    ") + lines[i];
  return text;
}

// The --price items of one run and the complete price table expected in its JSON report, in order.
struct PriceCase {
  const char* name;
  Args items;
  std::vector<std::string> table;
};

class PriceOverrides : public ::testing::TestWithParam<PriceCase> {};

TEST_P(PriceOverrides, ChangeTheRunsTable) {
  const PriceCase& c = GetParam();
  DataHome data(LOOSE_TABLE);
  Args args{"--json", data.out("r.json")};
  // Each item gets its own --price, so the order of the row is the order in which the tool applies
  // them.
  for (const std::string& item : c.items) {
    args.push_back("--price");
    args.push_back(item);
  }
  const RunResult result = run_tool(args, data);
  ASSERT_EQ(result.status, 0) << result.err;
  // The whole table is compared, so a price that changed, moved or vanished by accident is noticed
  // as well.
  EXPECT_EQ(price_members(read_text(data.out("r.json"))), members(c.table));
  // Overrides are never written back.
  EXPECT_FALSE(fs::exists(data.app_dir() / "prices.json"));
}

// The built-in prices in report order. Other code refers to them by position: 2 is gpt-5.5 and 3
// is gpt-5.4, so a reordering must be carried over to the calls of defaults_with().
const std::vector<std::string> DEFAULT_TABLE = {
    R"("deepseek-v4-flash": 0.055)", R"("deepseek-v4-pro": 0.15)", R"("gpt-5.5": 2.5)",
    R"("gpt-5.4": 2.0)"};

// The default table with one change: an index from 0 to 3 replaces that line, and a larger one,
// such as the 9 used below, appends the line as a new model.
std::vector<std::string> defaults_with(std::size_t index, std::string line) {
  std::vector<std::string> table = DEFAULT_TABLE;
  if (index < table.size())
    table[index] = std::move(line);
  else
    table.push_back(std::move(line));
  return table;
}

// A known model keeps its place and changes only its price; an unknown name goes to the end. Names
// are trimmed, but letter case and inner spaces count, and even an empty name is taken. In "a
// b=+.5e1" the value is .5 x 10, or 5.0.
INSTANTIATE_TEST_SUITE_P(
    Run, PriceOverrides,
    ::testing::Values(
        PriceCase{"none", {}, DEFAULT_TABLE},
        PriceCase{"spaces_around_name_and_value", {" gpt-5.5 = 3 "},
                  defaults_with(2, R"("gpt-5.5": 3.0)")},
        PriceCase{"ideographic_space_trimmed", {"\u3000gpt-5.4\u3000=1.5"},
                  defaults_with(3, R"("gpt-5.4": 1.5)")},
        PriceCase{"empty_name_appended", {"=1.5"}, defaults_with(9, R"("": 1.5)")},
        PriceCase{"new_model_appended", {"new-model=1e-5"},
                  defaults_with(9, R"("new-model": 1e-05)")},
        PriceCase{"letter_case_makes_a_new_model", {"GPT-5.5=1"},
                  defaults_with(9, R"("GPT-5.5": 1.0)")},
        PriceCase{"later_item_wins", {"gpt-5.4=1", "gpt-5.4=2.5"},
                  defaults_with(3, R"("gpt-5.4": 2.5)")},
        PriceCase{"negative_and_zero_taken", {"deepseek-v4-flash=-0.5", "deepseek-v4-pro=0"},
                  {R"("deepseek-v4-flash": -0.5)", R"("deepseek-v4-pro": 0.0)",
                   R"("gpt-5.5": 2.5)", R"("gpt-5.4": 2.0)"}},
        PriceCase{"underscores_and_full_width_digits", {"gpt-5.5=１_０"},
                  defaults_with(2, R"("gpt-5.5": 10.0)")},
        PriceCase{"value_with_equals_name_split_at_first", {"a b=+.5e1"},
                  defaults_with(9, R"("a b": 5.0)")},
        PriceCase{"infinity_word", {"gpt-5.5=Infinity"},
                  defaults_with(2, R"("gpt-5.5": Infinity)")},
        PriceCase{"negative_inf", {"gpt-5.5=-inf"}, defaults_with(2, R"("gpt-5.5": -Infinity)")},
        PriceCase{"nan_any_case", {"gpt-5.5=NaN"}, defaults_with(2, R"("gpt-5.5": NaN)")}),
    CaseName());

// Three layers meet here. The file changes gpt-5.4 in place and appends file-model; the command
// line then replaces file-model's 1 with 2 and appends cli-model behind it.
TEST(PriceOverrides, ApplyOnTopOfThePriceFile) {
  DataHome data(LOOSE_TABLE);
  data.write_prices(R"({"gpt-5.4": 9, "file-model": 1})");
  const RunResult result =
      run_tool({"--price", "file-model=2", "--price", "cli-model=3", "--json", data.out("r.json")},
               data);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(price_members(read_text(data.out("r.json"))),
            members({R"("deepseek-v4-flash": 0.055)", R"("deepseek-v4-pro": 0.15)",
                     R"("gpt-5.5": 2.5)", R"("gpt-5.4": 9.0)", R"("file-model": 2.0)",
                     R"("cli-model": 3.0)"}));
}

// The project table without rows: the two rules that would enclose the projects follow each other
// directly, and the totals come after them.
const std::string NO_PROJECTS_TABLE = std::string("项目        会话           Token         估算费用(元)\n") +
                                      std::string(44, '-') + "\n" + std::string(44, '-') + "\n" +
                                      "合计         0               0            0.00\n";

// With only zero-token sessions and no --include-zero, no project is left. The run must still
// succeed and write complete but empty reports.
TEST(NoProjects, ZeroTotalsAndWholeZeroCostInFiles) {
  DataHome data(DataHome::script("cli/zero_tokens.sql"));
  const RunResult result = run_tool({"--trend", "day", "--csv", data.out("r.csv"), "--json",
                                     data.out("r.json")},
                                    data);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string source = (data.home() / "state_5.sqlite").string();
  // The trend table is two columns wider than the project table, whose rules have 44 characters.
  const std::string rule(46, '-');
  // Comparing the entire output fixes the order of its parts: source, range, projects, trend,
  // notes and then one confirmation for each saved file.
  EXPECT_EQ(result.out,
            "Codex 数据源:" + source + "\n统计范围:全部历史\n\n" + NO_PROJECTS_TABLE +
                "\n按天趋势\n日期          会话           Token         估算费用(元)\n" + rule +
                "\n" + rule + "\n合计           0               0            0.00\n\n" +
                "说明:费用为估算(混合单价),实际以平台账单为准;\n" + CLOSING +
                "CSV 已保存:" + data.out("r.csv").string() + "\nJSON 已保存:" +
                data.out("r.json").string() + "\n");
  // The total is written as 0 and not 0.0, because no cost was added up. The JSON total below
  // follows the same rule, while the console shows 0.00 in either case.
  EXPECT_EQ(read_text(data.out("r.csv")),
            BOM + "项目,会话数,Token,估算费用(¥),模型明细\r\n合计,0,0,0,\r\n");
  // The trend object holds both units although only the day was asked for, and nothing follows the
  // final brace, not even a newline.
  EXPECT_EQ(read_text(data.out("r.json")), BOM + "{\n"
                                                 "  \"source\": \"" + source + "\",\n"
                                                 "  \"prices_cny_per_million\": {\n"
                                                 "    \"deepseek-v4-flash\": 0.055,\n"
                                                 "    \"deepseek-v4-pro\": 0.15,\n"
                                                 "    \"gpt-5.5\": 2.5,\n"
                                                 "    \"gpt-5.4\": 2.0\n"
                                                 "  },\n"
                                                 "  \"projects\": [],\n"
                                                 "  \"trend\": {\n"
                                                 "    \"day\": [],\n"
                                                 "    \"month\": []\n"
                                                 "  },\n"
                                                 "  \"totals\": {\n"
                                                 "    \"sessions\": 0,\n"
                                                 "    \"tokens\": 0,\n"
                                                 "    \"cost_cny\": 0\n"
                                                 "  }\n"
                                                 "}");
}

TEST(NoProjects, IncludeZeroCountsThemWithAFloatingTotal) {
  DataHome data(DataHome::script("cli/zero_tokens.sql"));
  const RunResult result = run_tool({"--include-zero", "--csv", data.out("r.csv")}, data);
  ASSERT_EQ(result.status, 0) << result.err;
  // Projects exist, so the total cost is a sum of 0.0 values: 0.0, not 0.
  EXPECT_EQ(read_text(data.out("r.csv")), BOM +
                                              "项目,会话数,Token,估算费用(¥),模型明细\r\n"
                                              "/p/one,1,0,0.0,\r\n"
                                              "(未知项目),1,0,0.0,\r\n"
                                              "合计,2,0,0.0,\r\n");
  // The warning names the model as unknown and tells the user how to price it; the missing price
  // does not fail the run.
  EXPECT_NE(result.out.find("    [!] 未计价模型:unknown(可用 --price 模型=单价 指定)\n"),
            std::string::npos)
      << result.out;
}

// The missing --trend is noticed only when the trend CSV is due. By then the console report and
// the CSV are finished and stay, while the JSON, which comes later, is not written.
TEST(TrendCsvWithoutTrend, LateUsageErrorAfterConsoleAndCsv) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  const RunResult result = run_tool(
      {"--csv", data.out("r.csv"), "--trend-csv", data.out("t.csv"), "--json", data.out("r.json")},
      data);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out.rfind("Codex 数据源:", 0), 0u);
  // The CSV confirmation must be the last output, which shows that the run stopped right after
  // that file.
  EXPECT_TRUE(ends_with(result.out, CLOSING + "CSV 已保存:" + data.out("r.csv").string() + "\n"))
      << result.out;
  EXPECT_EQ(result.err.rfind(USAGE_LINE, 0), 0u) << result.err;
  EXPECT_EQ(last_line(result.err), ERROR_PREFIX + "--trend-csv 需要配合 --trend day|month 使用");
  EXPECT_TRUE(fs::exists(data.out("r.csv")));
  EXPECT_FALSE(fs::exists(data.out("t.csv")));
  EXPECT_FALSE(fs::exists(data.out("r.json")));
}

// An empty path counts as no path, so --trend is not demanded and the run goes on to the JSON
// report.
TEST(TrendCsvWithoutTrend, EmptyPathSkipsTheCheck) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  const RunResult result = run_tool({"--trend-csv", "", "--json", data.out("r.json")}, data);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(ends_with(result.out, CLOSING + "JSON 已保存:" + data.out("r.json").string() + "\n"));
}

TEST(ReportFiles, EmptyCsvPathWritesNothing) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  const RunResult result = run_tool({"--csv", ""}, data);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(ends_with(result.out, CLOSING));
  // An empty directory proves more than a missing confirmation: no file was created under any
  // name.
  EXPECT_TRUE(fs::is_empty(data.out_dir()));
}

// A stream whose every write fails, like a console on a full disk.
class FailingBuffer : public std::streambuf {
 protected:
  // The buffer has no put area, so each single character ends up here and is refused.
  int_type overflow(int_type) override { return traits_type::eof(); }
  // Whole strings take this way; reporting that no character was taken makes the stream set its
  // error state.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// The console report is written before the files, so a failure there must end the run before a CSV
// is created. run_report() is called directly because the test has to supply its own output
// stream.
TEST(ConsoleFailure, EndsWithStatusOneAndWritesNoReportFile) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  FailingBuffer failing;
  std::ostream out(&failing);
  std::ostringstream err;
  ReportContext ctx;
  ctx.app_dir = data.app_dir();
  for (const Args& args : {Args{}, Args{"--csv", data.out("a.csv")}}) {
    SCOPED_TRACE(args.size());
    // The first run leaves the stream in its error state. Without clearing it, the second would
    // start with a failed stream instead of failing on its own writes.
    out.clear();
    err.str("");
    EXPECT_EQ(run_report(args, out, err, ctx), 1);
    EXPECT_EQ(err.str(), "写入标准输出失败,控制台报告不完整\n");
  }
  EXPECT_TRUE(fs::is_empty(data.out_dir()));
}

// --csv naming the console's own file: the CSV follows the console report
// instead of truncating the file under it.
TEST(ConsoleFailure, ReportFileThatIsTheConsoleFollowsTheReport) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  const std::string console_path = data.out("console.txt");
  {
    // Opening the stream creates the file, which the open() below relies on as it passes no
    // O_CREAT. The enclosing block closes the stream, so the text is flushed before it is read
    // back.
    std::ofstream console(console_path, std::ios::binary);
    // A second descriptor for the same file, opened without O_TRUNC, stands for the console's own
    // descriptor.
    const int fd = ::open(console_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReportContext ctx;
    ctx.app_dir = data.app_dir();
    ctx.console_fd = fd;
    std::ostringstream err;
    // On Linux this path leads to the file behind the descriptor. Its text differs from
    // console_path, so the tool cannot recognise the console by comparing names.
    const int status = run_report({"--csv", "/proc/self/fd/" + std::to_string(fd)}, console, err, ctx);
    ::close(fd);
    EXPECT_EQ(status, 0) << err.str();
  }
  const std::string text = read_text(console_path);
  // The mark together with the header's first columns finds where the CSV begins in the shared
  // file.
  const auto csv_at = text.find(BOM + "项目,会话数");
  ASSERT_NE(csv_at, std::string::npos) << text;
  EXPECT_NE(text.find(CLOSING), std::string::npos);
  // The order must be the report's closing line, then the CSV, then its confirmation; if one
  // writer overwrote another, a piece would be missing or out of place.
  EXPECT_LT(text.find(CLOSING), csv_at);
  const auto confirmation_at = text.find("CSV 已保存:");
  ASSERT_NE(confirmation_at, std::string::npos);
  EXPECT_LT(csv_at, confirmation_at);
  EXPECT_TRUE(ends_with(text, "\n"));
}

// The console's check compares the inode too: another file on the
// console's device (one that exists already, as the check looks only at
// existing files) is a report file like any other, written where it is.
TEST(ConsoleFailure, AnotherFileOnTheConsolesDeviceIsNoConsole) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  const std::string console_path = data.out("console.txt");
  const std::string report_path = data.out("report.csv");
  write_text(report_path, "an older report\n");
  {
    std::ofstream console(console_path, std::ios::binary);
    const int fd = ::open(console_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReportContext ctx;
    ctx.app_dir = data.app_dir();
    ctx.console_fd = fd;
    std::ostringstream err;
    // This is the same set-up as in the test before, except that --csv names a different file in
    // the same directory.
    const int status = run_report({"--csv", report_path}, console, err, ctx);
    ::close(fd);
    EXPECT_EQ(status, 0) << err.str();
  }
  // The mark at position 0 shows that the older text was replaced and not added to.
  EXPECT_EQ(read_text(report_path).rfind(BOM + "项目,会话数", 0), 0u);
  // No mark in the console's file means that no CSV text went there.
  EXPECT_EQ(read_text(console_path).find(BOM), std::string::npos);
}

// Two report options naming one file, whatever the names: a usage error
// before anything is read, printed or written.
TEST(ReportFiles, TwoOptionsNamingOneFileIsAUsageError) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  const fs::path out = data.out_dir();
  write_text(out / "existing.csv", "old");
  // Two directory entries for one existing file: neither is a link to the other, so resolving
  // paths cannot show that they are the same.
  fs::create_hard_link(out / "existing.csv", out / "hard.csv");
  // The target does not exist yet, so there is no file to compare, only the path to which the link
  // leads.
  fs::create_symlink(out / "new.json", out / "dangling.json");
  // The link leads back to its own directory, so dir-link/a.csv and a.csv are one file.
  fs::create_directory_symlink(out, out / "dir-link");
  // The message names the options in the order --csv, --trend-csv, --json, whatever the order
  // typed, as the dangling link's case shows. It gives one path when both texts are equal and
  // otherwise both. The directory x does not exist, so the comparison must also work through a
  // missing directory.
  const struct {
    const char* why;
    Args args;
    std::string message;
  } cases[] = {
      {"the same text", {"--csv", out / "r.out", "--json", out / "r.out"},
       "--csv 和 --json 不能指向同一个文件:" + (out / "r.out").string()},
      {"through ..", {"--trend", "day", "--trend-csv", out / "t.csv", "--json", out / "x" / ".." / "t.csv"},
       "--trend-csv 和 --json 不能指向同一个文件:" + (out / "t.csv").string() + " 与 " +
           (out / "x" / ".." / "t.csv").string()},
      {"a hard link", {"--csv", out / "existing.csv", "--trend", "day", "--trend-csv", out / "hard.csv"},
       "--csv 和 --trend-csv 不能指向同一个文件:" + (out / "existing.csv").string() + " 与 " +
           (out / "hard.csv").string()},
      {"a dangling link and its target", {"--json", out / "new.json", "--csv", out / "dangling.json"},
       "--csv 和 --json 不能指向同一个文件:" + (out / "dangling.json").string() + " 与 " +
           (out / "new.json").string()},
      {"a linked directory", {"--csv", out / "dir-link" / "a.csv", "--json", out / "a.csv"},
       "--csv 和 --json 不能指向同一个文件:" + (out / "dir-link" / "a.csv").string() + " 与 " +
           (out / "a.csv").string()},
  };
  // One snapshot serves all cases, because a refused run may not change the directory for the next
  // one.
  const auto before = snapshot_tree(out);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RunResult result = run_tool(c.args, data);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(USAGE_LINE, 0), 0u) << result.err;
    EXPECT_EQ(last_line(result.err), ERROR_PREFIX + c.message);
    EXPECT_EQ(snapshot_difference(before, snapshot_tree(out)), "");
  }
}

// Different files, and a device such as /dev/null that takes both.
TEST(ReportFiles, DifferentFilesAndADeviceAreWritten) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  // One name is the beginning of the other, which must not be taken for the same file.
  const RunResult result =
      run_tool({"--csv", data.out("r.csv"), "--json", data.out("r.csv.json"), "--trend", "day", "--trend-csv",
                "/dev/null"},
               data);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::exists(data.out("r.csv")));
  EXPECT_TRUE(fs::exists(data.out("r.csv.json")));
  // The same device given twice is allowed, unlike a regular file: nothing written to it can
  // overwrite another report.
  const RunResult both_null = run_tool({"--csv", "/dev/null", "--json", "/dev/null"}, data);
  EXPECT_EQ(both_null.status, 0) << both_null.err;
  EXPECT_TRUE(ends_with(both_null.out, "CSV 已保存:/dev/null\nJSON 已保存:/dev/null\n"));
}

// The confirmations show the path as the console shows every text: a
// control character in a file name never reaches the terminal raw. The
// file itself gets the name as given.
TEST(ReportFiles, ConfirmationsEscapeControlCharacters) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  // The escape character begins a terminal sequence that would clear the screen if it were printed
  // raw.
  const std::string csv = data.out("a\x1b[2Jb.csv");
  const std::string json = data.out("bell\a.json");
  // These two bytes are the UTF-8 form of the control character U+009B, so a check for bytes below
  // 0x20 alone would miss it.
  const std::string trend = data.out("c1\xc2\x9b.csv");
  const RunResult result = run_tool({"--csv", csv, "--json", json, "--trend", "day", "--trend-csv", trend}, data);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(ends_with(result.out, "CSV 已保存:" + data.out("a\\x1b[2Jb.csv").string() + "\n趋势 CSV 已保存:" +
                                        data.out("c1\\u009b.csv").string() + "\nJSON 已保存:" +
                                        data.out("bell\\x07.json").string() + "\n"))
      << result.out;
  EXPECT_TRUE(fs::exists(csv));
  EXPECT_TRUE(fs::exists(json));
  EXPECT_TRUE(fs::exists(trend));
}

// A failure that names a path shows it escaped on the error stream too.
TEST(ReportFiles, FailureMessagesEscapeControlCharacters) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  // The directory is never created, so the CSV cannot be opened and the message has to name this
  // path.
  const std::string missing_dir = data.out("no\x1b]0;title\a" "dir");
  const RunResult result = run_tool({"--csv", missing_dir + "/r.csv"}, data);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(data.out("no\\x1b]0;title\\x07dir").string()), std::string::npos) << result.err;
  EXPECT_TRUE(ends_with(result.err, "\n"));
}

// One path that cannot be written among up to three report files, and what the run must leave
// behind.
struct UnwritableCase {
  const char* name;
  // Paths relative to the output directory; "" leaves the option out.
  const char* csv;
  const char* trend_csv;
  const char* json;
  // May contain {out}, which the test replaces with the real output directory.
  const char* printed_last;  // the last confirmation that must be printed, or ""
  std::vector<const char*> written;
  std::vector<const char*> not_written;
};

class UnwritableFile : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableFile, EndsTheRunKeepingEarlierFiles) {
  const UnwritableCase& c = GetParam();
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  // Given in each case, so that a trend CSV path does not end the run with the usage error about a
  // missing --trend.
  Args args{"--trend", "day"};
  // Turns a relative path into an option and its value. "" adds nothing and "." stands for the
  // output directory itself; other texts are joined to that directory.
  auto add = [&](const char* option, const char* relative) {
    if (*relative == '\0') return;
    args.push_back(option);
    args.push_back(std::string(relative) == "." ? data.out_dir().string() : data.out(relative).string());
  };
  add("--csv", c.csv);
  add("--trend-csv", c.trend_csv);
  add("--json", c.json);

  const RunResult result = run_tool(args, data);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err, "");
  EXPECT_EQ(result.err.find("usage:"), std::string::npos);
  // Without an expected confirmation the output must end with the report's closing line, so no
  // file may be confirmed.
  const std::string tail = *c.printed_last ? std::string(c.printed_last) : CLOSING;
  EXPECT_TRUE(ends_with(result.out, replace_all(tail, "{out}", data.out_dir().string())))
      << result.out;
  for (const char* name : c.written) EXPECT_TRUE(fs::is_regular_file(data.out(name))) << name;
  // A missing directory is listed here as well, which checks that the tool does not create it.
  for (const char* name : c.not_written) EXPECT_FALSE(fs::exists(data.out(name))) << name;
}

// Files are written in the order CSV, trend CSV, JSON, and the first failure ends the run: earlier
// files stay and later ones are not begun. A path ending in a separator is refused and does not
// become a file called r.csv.
INSTANTIATE_TEST_SUITE_P(
    Run, UnwritableFile,
    ::testing::Values(
        UnwritableCase{"trend_csv_in_missing_directory", "r.csv", "missing/t.csv", "r.json",
                       "CSV 已保存:{out}/r.csv\n", {"r.csv"}, {"missing", "r.json"}},
        UnwritableCase{"json_in_missing_directory", "r.csv", "t.csv", "missing/r.json",
                       "趋势 CSV 已保存:{out}/t.csv\n", {"r.csv", "t.csv"}, {"missing"}},
        UnwritableCase{"csv_path_is_a_directory", ".", "t.csv", "r.json", "", {},
                       {"t.csv", "r.json"}},
        UnwritableCase{"csv_path_ends_in_separator", "r.csv/", "", "r.json", "", {},
                       {"r.csv", "r.json"}}),
    CaseName());

// Changes the working directory for the object's lifetime.
class ScopedCwd {
 public:
  // The old directory is stored in the initialiser list, before the body changes it.
  explicit ScopedCwd(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedCwd() { fs::current_path(previous_); }
  // A copy would restore the directory a second time, at the end of its own lifetime, so copying
  // is ruled out.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path previous_;
};

TEST(ReportFiles, ConfirmationShowsAbsoluteNormalisedPathWithoutFollowingLinks) {
  DataHome data(DataHome::script("cli/report_sessions.sql"));
  // The directory has to exist, since r3.csv is written inside it and the link below leads to it.
  fs::create_directories(data.out_dir() / "x");
  fs::create_directory_symlink(data.out_dir() / "x", data.out_dir() / "link");
  // Declared after the data home and therefore destroyed before it, so the process has left the
  // output directory by the time the home's destructor runs.
  const ScopedCwd cwd(data.out_dir());
  struct Case {
    const char* given;
    const char* shown;  // relative to the output directory
  };
  // Dots and double slashes are resolved in the shown path, but link/r4.csv stays as it is and
  // does not become x/r4.csv.
  const Case cases[] = {
      {"r.csv", "r.csv"},
      {"./x/../r2.csv", "r2.csv"},
      {"x//r3.csv", "x/r3.csv"},
      {"link/r4.csv", "link/r4.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const RunResult result = run_tool({"--csv", c.given}, data);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ends_with(result.out, "CSV 已保存:" + data.out(c.shown).string() + "\n")) << result.out;
    EXPECT_TRUE(fs::exists(data.out(c.shown)));
  }
}

// A --price item with a value that is not finite, and its spelling in the text reports and in
// JSON.
struct NonFiniteCase {
  const char* item;
  const char* lower;  // console and CSV
  const char* json;
};

TEST(NonFinitePrices, ShowInConsoleCsvAndJson) {
  const NonFiniteCase cases[] = {
      {"gpt-5.5=inf", "inf", "Infinity"},
      {"gpt-5.5=INFINITY", "inf", "Infinity"},
      {"gpt-5.5=-inf", "-inf", "-Infinity"},
      {"gpt-5.5=nan", "nan", "NaN"},
  };
  for (const NonFiniteCase& c : cases) {
    SCOPED_TRACE(c.item);
    // One session of exactly 1,000,000 tokens costs the price per million itself, so the
    // non-finite value reaches the model, project and total amounts unchanged.
    DataHome data(LOOSE_TABLE +
                  "INSERT INTO threads VALUES ('n1', NULL, '/w/app', 'gpt-5.5', 'x', 1000000, "
                  "1741341600);\n");
    const RunResult result = run_tool(
        {"--price", c.item, "--csv", data.out("r.csv"), "--json", data.out("r.json")}, data);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string lower = c.lower;
    const std::string json = c.json;
    // The amount is right-aligned in 14 columns: "inf" gets 11 spaces before it and "-inf" gets
    // 10.
    const std::string amount = std::string(14 - lower.size(), ' ') + lower;
    EXPECT_NE(result.out.find("\nw\\app        1       1,000,000  " + amount +
                              "\n    gpt-5.5 1.00M " + lower + "元\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n合计         1       1,000,000  " + amount + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(read_text(data.out("r.csv")), BOM + "项目,会话数,Token,估算费用(¥),模型明细\r\n" +
                                                "/w/app,1,1000000," + lower + ",gpt-5.5 1.00M " +
                                                lower + "元\r\n合计,1,1000000," + lower + ",\r\n");
    const std::string report = read_text(data.out("r.json"));
    // The comma and line break show that the word is written bare, without the quotes a string
    // would have.
    EXPECT_NE(report.find("\"gpt-5.5\": " + json + ",\n"), std::string::npos);
    EXPECT_NE(report.find("\"cost_cny\": " + json + ",\n      \"detail\""), std::string::npos);
    EXPECT_TRUE(ends_with(report, "\"cost_cny\": " + json + "\n  }\n}")) << report;
  }
}

TEST(DaysCutOff, KeepsRowsAtOrAfterTheSameLocalTimeDaysAgo) {
  // The cut-off is taken in local time, so the zone is fixed to keep the totals independent of the
  // machine.
  const ScopedTimeZone zone("UTC");
  DataHome data(DataHome::script("cli/cutoff_sessions.sql"));
  struct Case {
    Args args;
    const char* range;
    const char* totals;
  };
  // Day 8 lets in one more session with 100 tokens. The fourth session, with the remaining 400,
  // has no creation time and counts only without --days, so even the longest look-back stays at
  // 1,100. The range line shows the number as read: 07 and +7 both give 7.
  const Case cases[] = {
      {{}, "统计范围:全部历史", "合计         4           1,500            0.00"},
      {{"--days", "7"}, "统计范围:最近 7 天", "合计         2           1,000            0.00"},
      {{"--days", "07"}, "统计范围:最近 7 天", "合计         2           1,000            0.00"},
      {{"--days=+7"}, "统计范围:最近 7 天", "合计         2           1,000            0.00"},
      {{"--days", "8"}, "统计范围:最近 8 天", "合计         3           1,100            0.00"},
      // Before the system clock's range: every row with a creation time.
      {{"--days", "200000"}, "统计范围:最近 200000 天",
       "合计         3           1,100            0.00"},
      {{"--days", "739416"}, "统计范围:最近 739416 天",
       "合计         3           1,100            0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const RunResult result = run_tool(c.args, data);
    ASSERT_EQ(result.status, 0) << result.err;
    // The range line is matched with the line breaks around it, so 7 cannot match inside a longer
    // number.
    EXPECT_NE(result.out.find("\n" + std::string(c.range) + "\n\n"), std::string::npos);
    EXPECT_NE(result.out.find("\n" + std::string(c.totals) + "\n"), std::string::npos)
        << result.out;
  }
}

// A moment, a zone and a number of days, with the instant at which the look-back must arrive.
struct CutoffCase {
  const char* name;
  const char* zone;
  double now;  // seconds since the epoch
  std::int64_t days;
  std::optional<double> cutoff;  // nothing: the look-back cannot be represented
};

class LocalTimeCutoff : public ::testing::TestWithParam<CutoffCase> {};

// Turns seconds with a fraction into the system clock's own duration, as cutoff_before() takes the
// present as a time point of that clock.
std::chrono::system_clock::time_point instant(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

// The expected value is built from microseconds. With 64-bit counts these reach back to year 1,
// about 6.2 x 10^16 of them before 1970, where nanoseconds would overflow.
CutoffTime cutoff_instant(double seconds) {
  return CutoffTime(std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(seconds)));
}

TEST_P(LocalTimeCutoff, MovesTheCalendarDateKeepingTheTimeOfDay) {
  const CutoffCase& c = GetParam();
  // The zone must be set before cutoff_before() runs, because the result depends on the local
  // calendar.
  const ScopedTimeZone zone(c.zone);
  if (c.cutoff) {
    // Comparing plain counts makes a failure print two numbers, which show how far apart the
    // instants are.
    EXPECT_EQ(cutoff_before(instant(c.now), c.days).time_since_epoch().count(),
              cutoff_instant(*c.cutoff).time_since_epoch().count());
  } else {
    EXPECT_THROW(cutoff_before(instant(c.now), c.days), CutoffError);
  }
}

// In the first row 7 x 86400 = 604800 seconds are taken off and the fraction .75 stays. Going back
// 739416 days from 2025-06-15 arrives at the first day of year 1 at 12:34:56.75; a single day more
// has no valid date and must throw, as must the largest 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Run, LocalTimeCutoff,
    ::testing::Values(
        CutoffCase{"utc_week", "UTC", 1749990896.75, 7, 1749386096.75},
        // 2025-03-12 08:00 EDT back to 2025-03-05 08:00 EST: one hour less
        // than seven times 24 hours, because the clocks moved on 2025-03-09.
        CutoffCase{"new_york_across_clock_change", "America/New_York", 1741780800, 7,
                   1741179600},
        CutoffCase{"leap_day", "UTC", 1709251200.5, 1, 1709164800.5},
        CutoffCase{"back_to_year_one", "UTC", 1749990896.75, 739416, -62135551503.25},
        CutoffCase{"before_year_one", "UTC", 1749990896.75, 739417, std::nullopt},
        CutoffCase{"before_year_one_new_york", "America/New_York", 1749990896.75, 739417,
                   std::nullopt},
        CutoffCase{"int64_max", "UTC", 1749990896.75, std::numeric_limits<std::int64_t>::max(),
                   std::nullopt}),
    CaseName());

// The same sessions seen from one zone. In New York the two earliest fall on 1969-12-31 and so in
// another month and year; in Shanghai the one of March 2025 moves to the 8th.
struct ZoneCase {
  const char* name;
  const char* zone;
  // The data rows that must follow the header. The trend CSV has no totals row, unlike the project
  // CSV.
  const char* day_csv;
  const char* month_csv;
};

class LocalTimeTrend : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimeTrend, PeriodsFollowTheLocalDate) {
  const ZoneCase& c = GetParam();
  const ScopedTimeZone zone(c.zone);
  DataHome data(DataHome::script("cli/epoch_sessions.sql"));
  const std::string header = BOM + "时间,会话数,Token,估算费用(元)\r\n";

  RunResult result = run_tool({"--trend", "day", "--trend-csv", data.out("d.csv")}, data);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\n按天趋势\n"), std::string::npos);
  // The whole file is compared, so an extra period or a session counted on the wrong side of
  // midnight is noticed.
  EXPECT_EQ(read_text(data.out("d.csv")), header + c.day_csv);

  // A second run over the same home with the other unit must regroup the same sessions, so tokens
  // and session counts match the day rows here.
  result = run_tool({"--trend", "month", "--trend-csv", data.out("m.csv")}, data);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\n按月趋势\n"), std::string::npos);
  EXPECT_EQ(read_text(data.out("m.csv")), header + c.month_csv);
}

// 3000 tokens at 2.0 cost 0.006 and 4000 tokens 0.008: both 0.01 in cents.
INSTANTIATE_TEST_SUITE_P(
    Run, LocalTimeTrend,
    ::testing::Values(
        ZoneCase{"utc", "UTC", "1970-01-01,2,3000,0.01\r\n2025-03-07,1,4000,0.01\r\n",
                 "1970-01,2,3000,0.01\r\n2025-03,1,4000,0.01\r\n"},
        ZoneCase{"new_york", "America/New_York",
                 "1969-12-31,2,3000,0.01\r\n2025-03-07,1,4000,0.01\r\n",
                 "1969-12,2,3000,0.01\r\n2025-03,1,4000,0.01\r\n"},
        ZoneCase{"shanghai", "Asia/Shanghai",
                 "1970-01-01,2,3000,0.01\r\n2025-03-08,1,4000,0.01\r\n",
                 "1970-01,2,3000,0.01\r\n2025-03,1,4000,0.01\r\n"}),
    CaseName());

}  // namespace
}  // namespace brelwick::test
