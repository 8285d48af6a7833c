// The costliest sessions of --sessions: which sessions, in which order, the
// console table's layout and its cuts, and the JSON report's "sessions",
// over a small home of our own and over homes the real client wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "captured_home.h"
#include "console_report.h"
#include "formats/json_reader.h"
#include "formats/number_format.h"
#include "report_run.h"
#include "session_table.h"

namespace brelwick::test {
namespace {

using Args = std::vector<std::string>;

const std::string BOM = "\xEF\xBB\xBF";
const std::string CLOSING_START = "\n\n说明:费用为估算(混合单价)";

JsonValue json_file(const std::filesystem::path& path) {
  std::string text = read_text(path);
  if (text.starts_with(BOM)) text.erase(0, BOM.size());
  return parse_json(text);
}

const JsonValue& member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find_last(name);
  if (value == nullptr) throw std::runtime_error("missing member " + std::string(name));
  return *value;
}

std::int64_t integer(const JsonValue& object, std::string_view name) {
  const auto value = json_integer(member(object, name));
  if (!value) throw std::runtime_error("member " + std::string(name) + " is not an integer");
  return *value;
}

std::vector<std::string> ids_of(const JsonValue& sessions) {
  std::vector<std::string> ids;
  for (const JsonValue& s : sessions.items) ids.push_back(member(s, "id").text);
  return ids;
}

// The session table of a console report: from its empty line up to what
// follows it (a trend table or the closing note).
std::string session_block(const std::string& out) {
  const auto from = out.find("\n\n费用最高的 ");
  if (from == std::string::npos) return {};
  auto to = out.find("\n\n按", from + 2);
  if (to == std::string::npos) to = out.find(CLOSING_START, from + 2);
  return out.substr(from + 1, to - from);
}

class OwnHome : public ::testing::Test {
 protected:
  OwnHome() : data_(DataHome::script("cli/session_list.sql")) {}

  ScopedTimeZone zone_{"UTC"};
  DataHome data_;
};

TEST_F(OwnHome, ConsoleTableSitsAfterTheProjectTableAndChangesNothingElse) {
  const RunResult plain = run_tool({"--trend", "day"}, data_);
  const RunResult listed = run_tool({"--trend", "day", "--sessions", "20"}, data_);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // Each row's line is within 120 columns: the CJK title is cut to 35
  // columns with the ellipsis (119 in all), the ASCII one to 36 (120); the
  // project column is 24 wide and its CJK name cut to fit it.
  const std::string expected =
      "\n"
      "费用最高的 8 个会话\n"  // the rows listed, not the 20 asked for
      "开始时间          项目                      类型             Token    估算费用(元)  标题\n"
      "----------------------------------------------------------------------------------------\n"
      "2025-05-23 11:33  w\\old                     会话         3,000,000            6.00  Rewrite the importer\n"
      "2025-06-15 01:13  客户项目\\一个名字特别长…  会话         2,000,000            5.00  "
      "长长长长长长长长长长长长长长长长长…\n"
      "2025-06-15 01:15  w\\alpha                   子代理       1,500,000            3.00  "
      "Subagent: ababababababababababababa…\n"
      "2025-06-13 07:33  w\\alpha                   会话         1,000,000            2.00  "
      "first line second line tabbed\n"
      "2025-06-13 07:33  w\\beta                    会话         1,000,000            2.00  same start, later row\n"
      "2025-06-14 11:20  w\\alpha                   会话         1,000,000            2.00  Fix the parser\n"
      "                  (未知项目)                会话         1,000,000            2.00  no start time\n"
      "2025-06-15 06:46  w\\gamma                   会话           700,000            0.00  colour \\x1b[31m red\n";
  const std::string block = session_block(listed.out);
  EXPECT_EQ(block, expected);
  // Taken out again, the rest is the report without the option, byte for
  // byte: the table comes after the project table and before the trend.
  std::string rest = listed.out;
  rest.erase(rest.find(block), block.size());
  EXPECT_EQ(rest, plain.out);
  EXPECT_LT(listed.out.find("\n合计 "), listed.out.find(block));
  EXPECT_LT(listed.out.find(block), listed.out.find("\n按天趋势\n"));
}

struct ListCase {
  const char* name;
  Args args;
  std::vector<std::string> ids;
};

class ListedSessions : public ::testing::TestWithParam<ListCase> {};

// The console rows and the JSON report's array list the same sessions in
// the same order.
TEST_P(ListedSessions, AreTheCostliestCountedOnes) {
  const ListCase& c = GetParam();
  const ScopedTimeZone zone("UTC");
  DataHome data(DataHome::script("cli/session_list.sql"));
  Args args = c.args;
  args.push_back("--json");
  args.push_back(data.out("r.json"));
  const RunResult result = run_tool(args, data);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ids_of(member(json_file(data.out("r.json")), "sessions")), c.ids);

  const std::string block = session_block(result.out);
  const std::size_t rows = static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) - 4;
  EXPECT_EQ(rows, c.ids.size()) << block;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ListedSessions,
    ::testing::Values(
        // Equal costs by start time (a2 and a3 start together and keep the
        // index order), the session without a start time after them; the
        // session without tokens is left out.
        ListCase{"all", {"--sessions", "20"}, {"old", "big", "sub", "a2", "a3", "a1", "notime", "free"}},
        ListCase{"first_three", {"--sessions", "3"}, {"old", "big", "sub"}},
        ListCase{"exactly_as_many_as_there_are", {"--sessions", "8"},
                 {"old", "big", "sub", "a2", "a3", "a1", "notime", "free"}},
        // The cut-off leaves out the old session and the one without a time.
        ListCase{"days_cut_off", {"--days", "7", "--sessions", "20"}, {"big", "sub", "a2", "a3", "a1", "free"}},
        ListCase{"include_zero", {"--include-zero", "--sessions", "20"},
                 {"old", "big", "sub", "a2", "a3", "a1", "notime", "zero", "free"}},
        ListCase{"price_override", {"--price", "local-x=100", "--sessions", "2"}, {"free", "old"}},
        ListCase{"prefix_and_the_last_value", {"--s", "5", "--sess=1"}, {"old"}},
        ListCase{"beyond_64_bits", {"--sessions", "99999999999999999999"},
                 {"old", "big", "sub", "a2", "a3", "a1", "notime", "free"}}),
    [](const ::testing::TestParamInfo<ListCase>& tested) { return std::string(tested.param.name); });

TEST_F(OwnHome, JsonSessionsFollowTheTotalsWithEveryField) {
  const RunResult result = run_tool({"--sessions", "4", "--json", data_.out("r.json")}, data_);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string text = read_text(data_.out("r.json"));
  const auto totals = text.find("\n  \"totals\": {");
  const auto sessions = text.find("\n  \"sessions\": [");
  ASSERT_NE(totals, std::string::npos);
  ASSERT_NE(sessions, std::string::npos);
  EXPECT_LT(totals, sessions);
  std::string ab_100;
  for (int i = 0; i < 100; ++i) ab_100 += "ab";
  // The subagent: its parent from the index's source; no log, so no split.
  EXPECT_NE(text.find("    {\n"
                      "      \"id\": \"sub\",\n"
                      "      \"parent_id\": \"a1\",\n"
                      "      \"kind\": \"subagent\",\n"
                      "      \"started\": \"2025-06-15T01:15:00+00:00\",\n"
                      "      \"project\": \"/w/alpha\",\n"
                      "      \"project_short\": \"w\\\\alpha\",\n"
                      "      \"title\": \"Subagent: " +
                      ab_100 +
                      "\",\n"
                      "      \"model\": \"gpt-5.4\",\n"
                      "      \"tokens\": 1500000,\n"
                      "      \"cached_input\": null,\n"
                      "      \"uncached_input\": null,\n"
                      "      \"output_tokens\": null,\n"
                      "      \"cost_cny\": 3.0\n"
                      "    },\n"),
            std::string::npos)
      << text;
  // The whole title, from the first user message, line breaks included.
  const JsonValue doc = json_file(data_.out("r.json"));
  const JsonValue& fourth = member(doc, "sessions").items.at(3);
  EXPECT_EQ(member(fourth, "id").text, "a2");
  EXPECT_EQ(member(fourth, "kind").text, "session");
  EXPECT_EQ(member(fourth, "parent_id").kind, JsonValue::Kind::null);
  EXPECT_EQ(member(fourth, "title").text, "first line\r\nsecond line\ttabbed\n");
  EXPECT_EQ(member(doc, "sessions").items.size(), 4u);
}

TEST_F(OwnHome, UnknownStartAndModelInJson) {
  const RunResult result = run_tool({"--sessions", "20", "--json", data_.out("r.json")}, data_);
  ASSERT_EQ(result.status, 0) << result.err;
  const JsonValue doc = json_file(data_.out("r.json"));
  const JsonValue& sessions = member(doc, "sessions");
  const JsonValue& notime = sessions.items.at(6);
  ASSERT_EQ(member(notime, "id").text, "notime");
  EXPECT_EQ(member(notime, "started").kind, JsonValue::Kind::null);
  EXPECT_EQ(member(notime, "project").text, "(未知项目)");
  const JsonValue& free = sessions.items.at(7);
  ASSERT_EQ(member(free, "id").text, "free");
  EXPECT_EQ(member(free, "title").text, "colour \x1b[31m red");  // escaped only on the console
  EXPECT_EQ(member(free, "cost_cny").text, "0.0");
}

// An index without title columns and only sessions without tokens: the
// table has no row and the array is empty; with --include-zero both are
// listed, without titles. The title counts the rows listed.
TEST(NoCountedSessions, EmptyTableAndArrayOrTheZeroSessionsWhenAsked) {
  const ScopedTimeZone zone("UTC");
  DataHome data(DataHome::script("cli/zero_tokens.sql"));
  RunResult result = run_tool({"--sessions", "3", "--json", data.out("r.json")}, data);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(session_block(result.out),
            "\n费用最高的 0 个会话\n"
            "开始时间          项目  类型             Token    估算费用(元)  标题\n" +
                std::string(68, '-') + "\n");
  EXPECT_NE(read_text(data.out("r.json")).find("\n  \"sessions\": []\n}"), std::string::npos);

  result = run_tool({"--include-zero", "--sessions", "5", "--json", data.out("r.json")}, data);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(session_block(result.out).starts_with("\n费用最高的 2 个会话\n")) << result.out;
  const JsonValue doc = json_file(data.out("r.json"));
  const JsonValue& sessions = member(doc, "sessions");
  EXPECT_EQ(ids_of(sessions), (std::vector<std::string>{"z1", "z2"}));
  for (const JsonValue& s : sessions.items) EXPECT_EQ(member(s, "title").kind, JsonValue::Kind::null);
  EXPECT_EQ(member(sessions.items.at(1), "model").text, "unknown");
  EXPECT_NE(result.out.find("\n2025-03-07 10:00  (未知项目)  会话" + std::string(17, ' ') + "0            0.00\n"),
            std::string::npos)
      << result.out;
}

struct BadCount {
  const char* name;
  Args args;
  const char* message;
};

class SessionsUsageError : public ::testing::TestWithParam<BadCount> {};

// No session index exists: a value that wrongly passed would end the run
// with status 1 and the missing-index message instead.
TEST_P(SessionsUsageError, EndsWithStatusTwoBeforeAnythingIsRead) {
  const BadCount& c = GetParam();
  DataHome data(std::nullopt);
  const RunResult result = run_tool(c.args, data);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("usage: brelwick-report [-h]", 0), 0u) << result.err;
  EXPECT_EQ(last_line(result.err), std::string("brelwick-report: error: ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionsUsageError,
    ::testing::Values(
        BadCount{"zero", {"--sessions", "0"}, "--sessions 必须 >= 1"},
        BadCount{"negative", {"--sessions", "-3"}, "--sessions 必须 >= 1"},
        BadCount{"negative_after_equals", {"--sessions=-1"}, "--sessions 必须 >= 1"},
        BadCount{"below_64_bits", {"--sessions", "-99999999999999999999"}, "--sessions 必须 >= 1"},
        BadCount{"not_a_number", {"--sessions", "abc"}, "参数 --sessions: 无效的整数值:'abc'"},
        BadCount{"fraction", {"--sessions", "1.5"}, "参数 --sessions: 无效的整数值:'1.5'"},
        BadCount{"missing_value", {"--sessions"}, "参数 --sessions: 需要一个值"},
        BadCount{"prefix_not_a_number", {"--s=x"}, "参数 --sessions: 无效的整数值:'x'"},
        // The tool's own checks in order: price items, then days, then this.
        BadCount{"days_checked_first", {"--sessions", "0", "--days", "0"}, "--days 必须 >= 1"},
        BadCount{"price_checked_first", {"--sessions", "0", "--price", "bad"}, "--price 格式应为 MODEL=价格:bad"},
        // Checked before the look-back is worked out, which would fail with
        // status 1.
        BadCount{"before_an_impossible_look_back", {"--days", "1000000", "--sessions", "0"},
                 "--sessions 必须 >= 1"}),
    [](const ::testing::TestParamInfo<BadCount>& tested) { return std::string(tested.param.name); });

struct CutCase {
  const char* text;
  std::size_t width;
  const char* cut;
};

TEST(SessionTitle, CutToDisplayColumnsWithAnEllipsis) {
  const CutCase cases[] = {
      {"abcdef", 6, "abcdef"},    // fits exactly
      {"abcdefg", 6, "abcde…"},   // one over
      {"长长长", 6, "长长长"},    // six columns
      {"长长长", 5, "长长…"},     // a wide character never straddles the edge
      {"长长长", 4, "长…"},
      {"a长长", 4, "a长…"},
      {"长长", 1, "…"},
      {"abc", 0, ""},
      {"", 0, ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    EXPECT_EQ(cut_to_columns(c.text, c.width), c.cut);
    EXPECT_LE(display_width(cut_to_columns(c.text, c.width)), c.width);
  }
  // Ten thousand characters with every kind of break in them: one line.
  std::string long_title;
  for (int i = 0; i < 2500; ++i) long_title += "a\tb\r\n";
  const std::string flat = one_line_title(long_title);
  EXPECT_EQ(flat.find_first_of("\r\n\t"), std::string::npos);
  EXPECT_EQ(flat.size(), 4u * 2500 - 1);  // CR LF became one space; the last one is trimmed
  EXPECT_EQ(one_line_title(" x\ry\n\x07"), "x y \\x07");
}

struct StartCase {
  const char* zone;
  std::int64_t created_at;
  const char* minute;
  const char* iso;
};

TEST(SessionStart, LocalMinuteAndOffset) {
  const StartCase cases[] = {
      {"UTC", 1749950100, "2025-06-15 01:15", "2025-06-15T01:15:00+00:00"},
      {"Asia/Shanghai", 1749950100, "2025-06-15 09:15", "2025-06-15T09:15:00+08:00"},
      {"America/New_York", 1749950159, "2025-06-14 21:15", "2025-06-14T21:15:59-04:00"},
      {"America/New_York", 1736900000, "2025-01-14 19:13", "2025-01-14T19:13:20-05:00"},
      {"Asia/Kolkata", 0, "1970-01-01 05:30", "1970-01-01T05:30:00+05:30"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.created_at));
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(local_start_minute(c.created_at), c.minute);
    EXPECT_EQ(local_start_iso(c.created_at), std::optional<std::string>(c.iso));
  }
  EXPECT_EQ(local_start_minute(std::nullopt), "");
  EXPECT_EQ(local_start_iso(std::nullopt), std::nullopt);
}

// Homes the real client wrote: kinds, parents and own tokens as the model
// server gave them. Ids are read from the report itself, so a new capture
// with new ids needs no change here.
struct SessionOfTruth {
  std::int64_t tokens = 0, cached = 0, uncached = 0, output = 0;
};

std::map<std::string, SessionOfTruth> truth_sessions(const CapturedHome& home) {
  std::map<std::string, SessionOfTruth> sessions;
  const JsonValue truth = parse_json(home.truth_text());
  for (const JsonMember& s : member(truth, "sessions").members)
    sessions[s.name] = {integer(s.value, "tokens"), integer(s.value, "cached"), integer(s.value, "uncached"),
                        integer(s.value, "output")};
  return sessions;
}

struct HomeRun {
  JsonValue sessions;
  std::string table;
};

HomeRun run_on(const CapturedHome& home) {
  const auto path = home.dirs().out("r.json");
  const RunResult result = run_tool({"--sessions", "10", "--json", path.string()}, home.dirs());
  if (result.status != 0) throw std::runtime_error(result.err);
  const JsonValue doc = json_file(path);
  return {member(doc, "sessions"), session_block(result.out)};
}

void expect_truth_and_rows(const HomeRun& run, const std::map<std::string, SessionOfTruth>& truth) {
  ASSERT_EQ(run.sessions.items.size(), truth.size());
  double previous_cost = 1e300;
  for (const JsonValue& s : run.sessions.items) {
    const std::string id = member(s, "id").text;
    SCOPED_TRACE(id);
    ASSERT_EQ(truth.count(id), 1u);
    const SessionOfTruth& t = truth.at(id);
    EXPECT_EQ(integer(s, "tokens"), t.tokens);
    EXPECT_EQ(integer(s, "cached_input"), t.cached);
    EXPECT_EQ(integer(s, "uncached_input"), t.uncached);
    EXPECT_EQ(integer(s, "output_tokens"), t.output);
    const double cost = *json_number(member(s, "cost_cny"));
    EXPECT_LE(cost, previous_cost);
    previous_cost = cost;
    // Its console row: tokens, cost and title as the JSON report has them.
    const std::string kind = member(s, "kind").text;
    const std::string label = kind == "fork" ? "分叉" : kind == "subagent" ? "子代理" : "会话";
    const std::string tokens = format_grouped(t.tokens);
    const std::string row_tail = label + std::string(label == "子代理" ? 0 : 2, ' ') + "  " +
                                 std::string(14 - tokens.size(), ' ') + tokens;
    EXPECT_NE(run.table.find(row_tail), std::string::npos) << run.table;
    const std::string title = member(s, "title").text;
    if (!title.empty()) {
      EXPECT_NE(run.table.find("  " + title + "\n"), std::string::npos) << run.table;
    }
  }
}

TEST(CapturedHomes, ForkOfForkListsTheSessionAndTwoForksInALine) {
  CapturedHome home("fork-of-fork");
  const HomeRun run = run_on(home);
  expect_truth_and_rows(run, truth_sessions(home));
  std::map<std::string, const JsonValue*> by_id;
  for (const JsonValue& s : run.sessions.items) by_id[member(s, "id").text] = &s;
  // One root session; a fork of it; a fork of that fork.
  const JsonValue* root = nullptr;
  for (const auto& [id, s] : by_id)
    if (member(*s, "kind").text == "session") root = s;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(member(*root, "parent_id").kind, JsonValue::Kind::null);
  std::string parent = member(*root, "id").text;
  for (int depth = 1; depth <= 2; ++depth) {
    SCOPED_TRACE(depth);
    const JsonValue* child = nullptr;
    for (const auto& [id, s] : by_id)
      if (member(*s, "parent_id").text == parent) child = s;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(member(*child, "kind").text, "fork");
    EXPECT_FALSE(member(*child, "title").text.empty());
    parent = member(*child, "id").text;
  }
}

TEST(CapturedHomes, SubagentsSitUnderTheirParentsInTheirProjects) {
  CapturedHome home("subagents");
  const HomeRun run = run_on(home);
  expect_truth_and_rows(run, truth_sessions(home));
  std::map<std::string, std::string> project_of;
  for (const JsonValue& s : run.sessions.items) project_of[member(s, "id").text] = member(s, "project").text;
  std::set<std::string> parents;
  int subagents = 0;
  for (const JsonValue& s : run.sessions.items) {
    if (member(s, "kind").text != "subagent") {
      EXPECT_EQ(member(s, "kind").text, "session");
      continue;
    }
    ++subagents;
    const std::string parent = member(s, "parent_id").text;
    ASSERT_EQ(project_of.count(parent), 1u) << parent;
    EXPECT_EQ(project_of[parent], member(s, "project").text);  // the child runs in its parent's folder
    parents.insert(parent);
  }
  EXPECT_EQ(subagents, 2);
  EXPECT_EQ(parents.size(), 2u);  // one child each
}

}  // namespace
}  // namespace brelwick::test
