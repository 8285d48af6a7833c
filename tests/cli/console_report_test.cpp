// Console layout: display widths, padding, the project column width, the
// cut of long names and the trend table.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "console_report.h"
#include "formats/text_rules.h"

namespace brelwick {
namespace {

// Counts whole pieces, not bytes: repeat("项", 45) is 45 characters in 135 bytes, with none split.
// Zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct WidthCase {
  const char* text;
  std::size_t width;
};

// The rule under test is one threshold per code point, with no allowance for combining or
// zero-width marks. "(未知项目)" is two brackets at 1 and four characters at 2, so 10.
TEST(DisplayWidth, CountsCodePointsAboveU2E7FTwice) {
  const WidthCase cases[] = {
      {"", 0},
      {"abc", 3},
      {"\t", 1},
      {"项目", 4},
      {"(未知项目)", 10},
      {"\u2E7F", 1},      // last code point counted once
      {"\u2E80", 2},      // first code point counted twice
      {"é", 1},           // Latin
      {"e\u0301", 2},     // a combining mark below U+2E80 counts as its own column
      {"Ж", 1},           // Cyrillic
      {"\uFF10", 2},      // full-width digit zero
      {"\u3000", 2},      // ideographic space
      {"\U0001F600", 2},  // beyond the Basic Multilingual Plane
      {"\uFE0F", 2},      // zero-width selector above U+2E7F still counts 2
      {"work\\app", 8},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_width(c.text), c.width);
  }
}

struct PadCase {
  const char* text;
  std::size_t width;
  const char* padded;
};

// The fill is worked out from display columns: "项目" takes 4, so a width of 8 adds four spaces,
// where counting characters would add six. A text wider than the width comes back whole.
TEST(Pad, FillsToDisplayColumnsAndNeverShortens) {
  const PadCase cases[] = {
      {"", 3, "   "},
      {"项目", 8, "项目    "},
      {"合计", 10, "合计      "},
      {"ab", 2, "ab"},
      {"abcdef", 4, "abcdef"},
      {"项目", 3, "项目"},
      {"2025-01", 10, "2025-01   "},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.width));
    EXPECT_EQ(pad(c.text, c.width), c.padded);
  }
}

// Unlike pad, this counts characters: "估算费用(元)" has 7, so a width of 14 adds seven spaces. By
// display columns it takes 12 and would get only two.
TEST(RightAlign, CountsCharactersNotColumns) {
  EXPECT_EQ(right_align("会话", 4), "  会话");
  EXPECT_EQ(right_align("7", 4), "   7");
  EXPECT_EQ(right_align("12345", 4), "12345");
  EXPECT_EQ(right_align("估算费用(元)", 14), "       估算费用(元)");
}

// The default figures are the ones NUMBERS spells out, so the two change together. Tests that want
// detail or warning lines set those fields afterwards.
ProjectSummary project(std::string short_name, std::int64_t sessions = 1,
                       std::int64_t tokens = 1000, double cost = 0.5) {
  ProjectSummary p;
  // Has to come before the next line, which moves short_name away.
  p.project = "/x/" + short_name;
  p.project_short = std::move(short_name);
  p.sessions = sessions;
  p.tokens = tokens;
  p.cost_cny = cost;
  return p;
}

// getline drops the line feed, and a final one makes no extra entry, so in a project table the
// last element is the totals line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What follows the project column for a default project(): fields of 4, 14 and 14 characters, each
// after two spaces. One operand must be a std::string, as two literals can't be added.
const std::string NUMBERS = "  " + std::string("   1") + "  " + "         1,000" + "  " +
                            "          0.50";

struct ColumnCase {
  const char* name;
  std::vector<std::string> shorts;
  std::size_t p_width;
  std::string first_row_name;  // the first field of the first row, as printed
};

// The column follows the widest name, held between 8 and 40 columns, but names are cut at 40
// characters. So thirty "项" need 60 columns yet print whole, and forty-five are cut to forty,
// which still need 80.
TEST(ProjectColumn, WidthAndCut) {
  const ColumnCase cases[] = {
      {"none", {}, 8, ""},
      {"narrow_names", {"abc", "项目"}, 8, "abc     "},
      {"twelve", {"abc", "abcdefghijkl"}, 12, "abc         "},
      {"placeholder", {"(未知项目)"}, 10, "(未知项目)"},
      {"fifty_ascii_cut_to_forty", {repeat("a", 50)}, 40, repeat("a", 40)},
      {"thirty_cjk_not_cut", {repeat("项", 30)}, 40, repeat("项", 30)},
      {"forty_five_cjk_cut_to_forty", {repeat("项", 45)}, 40, repeat("项", 40)},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProjectSummary> summary;
    for (const std::string& name : c.shorts) summary.push_back(project(name));
    const std::size_t width = project_column_width(summary);
    EXPECT_EQ(width, c.p_width);

    std::ostringstream out;
    print_project_table(out, summary, summary_totals(summary), width);
    const std::vector<std::string> lines = lines_of(out.str());
    // Header, two rules and totals appear even with no project. A failure here ends the whole
    // test, before the indexing below can run past the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], pad("项目", width) + "  " + "  会话" + "  " + "         Token" + "  " +
                            "       估算费用(元)");
    EXPECT_EQ(lines[1], std::string(width + 36, '-'));
    EXPECT_EQ(lines[lines.size() - 2], lines[1]);
    // With no project, lines[2] is the closing rule and there is no row to compare.
    if (!c.shorts.empty()) {
      EXPECT_EQ(lines[2], c.first_row_name + NUMBERS);
    }
  }
}

TEST(ProjectTable, NoProjectsGivesEmptyTableWithZeroTotals) {
  std::ostringstream out;
  const std::vector<ProjectSummary> none;
  print_project_table(out, none, summary_totals(none), project_column_width(none));
  const std::string rule(44, '-');
  EXPECT_EQ(out.str(), "项目      " + std::string("  会话") + "           Token" +
                           "         估算费用(元)\n" + rule + "\n" + rule + "\n" +
                           "合计         0               0            0.00\n");
}

// The first project has a detail and unpriced models, the second only an unpriced model, so its
// warning comes straight after its row. Neither kind of extra line changes the totals.
TEST(ProjectTable, DetailAndWarningLinesOnlyWhenThereIsSomethingToSay) {
  std::vector<ProjectSummary> summary = {project("a\\one", 12345, 1234567, 3.09),
                                         project("b\\two", 2, 0, 0.0)};
  summary[0].detail = "gpt-5.5 1.23M 3.09元";
  summary[0].unknown_models = {"m1", "m2"};
  summary[1].unknown_models = {"zz"};
  std::ostringstream out;
  print_project_table(out, summary, summary_totals(summary), project_column_width(summary));
  const std::vector<std::string> lines = lines_of(out.str());
  const std::vector<std::string> expected = {
      "项目        会话           Token         估算费用(元)",
      std::string(44, '-'),
      // five digits push the rest of the row one character to the right
      "a\\one     12345       1,234,567            3.09",
      "    gpt-5.5 1.23M 3.09元",
      "    [!] 未计价模型:m1, m2(可用 --price 模型=单价 指定)",
      "b\\two        2               0            0.00",
      "    [!] 未计价模型:zz(可用 --price 模型=单价 指定)",
      std::string(44, '-'),
      "合计      12347       1,234,567            3.09",
  };
  EXPECT_EQ(lines, expected);
}

TEST(ConsoleText, EscapesControlCharactersOnly) {
  const struct {
    const char* why;
    // A std::string, not a C string, because the nul case needs its explicit length of 4; a C
    // string would end after "a".
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text stays", "/work/项目 a", "/work/项目 a"},
      {"escape sequence", "\x1b[2J/w", "\\x1b[2J/w"},
      {"bell, tab and line feed", "a\a\tb\n", "a\\x07\\x09b\\x0a"},
      {"nul and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control (CSI)", "a\u009b2J", "a\\u009b2J"},
      {"next-line, a C1 control too", "a\u0085b", "a\\u0085b"},
      {"U+00A0 is no control", "a\u00a0b", "a\u00a0b"},
      {"invalid bytes stay", "a\xff\xc2", "a\xff\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(console_text(c.text), c.shown);
  }
}

// A project name or model that carries an escape sequence is shown escaped,
// and the column is as wide as what is shown.
TEST(ProjectTable, ControlCharactersNeverReachTheTerminal) {
  // The name is 8 characters raw and 14 as shown, since the escape and the bell each grow from 1
  // to 4. The figures line up only if the width is taken from the shown form.
  std::vector<ProjectSummary> summary = {project("w\\\x1b]0;x\a", 1, 10, 0.0)};
  summary[0].detail = "m\x1b[31m 0.00M 0.00元";
  summary[0].unknown_models = {"m\x1b[31m"};
  std::ostringstream out;
  print_project_table(out, summary, summary_totals(summary), project_column_width(summary));
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find('\a'), std::string::npos);
  const std::vector<std::string> lines = lines_of(out.str());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2], "w\\\\x1b]0;x\\x07     1              10            0.00");
  EXPECT_EQ(lines[3], "    m\\x1b[31m 0.00M 0.00元");
  EXPECT_EQ(lines[4], "    [!] 未计价模型:m\\x1b[31m(可用 --price 模型=单价 指定)");
}

TEST(ProjectTable, NonFiniteAmountsAreRightAligned) {
  const std::vector<ProjectSummary> summary = {project("a", 1, 1, std::numeric_limits<double>::infinity()),
                                               project("b", 1, 1, std::numeric_limits<double>::quiet_NaN())};
  std::ostringstream out;
  print_project_table(out, summary, summary_totals(summary), 8);
  const std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "a            1               1             inf");
  EXPECT_EQ(lines[3], "b            1               1             nan");
  // Infinity plus NaN is NaN, so the cost total shows it, while sessions and tokens still add up.
  EXPECT_EQ(lines[5], "合计         2               2             nan");
}

TrendPoint point(std::string period, std::int64_t sessions, std::int64_t tokens, double cost) {
  TrendPoint p;
  p.period = std::move(period);
  p.sessions = sessions;
  p.tokens = tokens;
  p.cost_cny = cost;
  return p;
}

// print_trend is given no totals and works them out from the points. The period column is 10 wide,
// so the 7 characters of "2025-01" get three spaces.
TEST(PrintTrend, MonthsGetThreeSpacesAndOwnTotals) {
  const std::vector<TrendPoint> points = {point("2025-01", 1, 1000, 0.1),
                                          point("2025-02", 2, 2000000, 0.2),
                                          point("2025-03", 3, 3000, 0.3)};
  std::ostringstream out;
  print_trend(out, points, TrendUnit::month);
  const std::string rule(46, '-');
  // 0.1 + 0.2 + 0.3 added with compensation is 0.6 exactly as a double
  // would have it, shown as 0.60.
  EXPECT_EQ(out.str(), "\n按月趋势\n"
                       "月份          会话           Token         估算费用(元)\n" +
                           rule + "\n" +
                           "2025-01        1           1,000            0.10\n"
                           "2025-02        2       2,000,000            0.20\n"
                           "2025-03        3           3,000            0.30\n" +
                           rule + "\n" + "合计           6       2,004,000            0.60\n");
}

// The day unit changes the title and first heading only; the rule stays at 46.
TEST(PrintTrend, EmptyDayTrendStillHasTitleHeaderRulesAndTotals) {
  std::ostringstream out;
  print_trend(out, {}, TrendUnit::day);
  const std::string rule(46, '-');
  EXPECT_EQ(out.str(), "\n按天趋势\n"
                       "日期          会话           Token         估算费用(元)\n" +
                           rule + "\n" + rule + "\n" +
                           "合计           0               0            0.00\n");
}

TEST(Totals, CompensatedSumOfProjectCostsInOrder) {
  // Plain left-to-right addition loses the 1e-16 against 1.0 and ends at 0;
  // the compensated sum keeps it.
  const std::vector<ProjectSummary> summary = {project("a", 1, 10, 1.0), project("b", 2, 20, 1e-16),
                                               project("c", 3, 30, -1.0)};
  const UsageTotals totals = summary_totals(summary);
  EXPECT_EQ(totals.sessions, 6);
  EXPECT_EQ(totals.tokens, 60);
  // Compared exactly. The lost 1e-16 must be carried apart until the end: folded into the next
  // addend, -1.0 + 1e-16 would itself be rounded and the sum would end near 1.11e-16.
  EXPECT_EQ(totals.cost, 1e-16);
  EXPECT_FALSE(totals.cost_is_whole_zero);
  // With no projects the flag is set, though the empty table above still prints 0.00.
  EXPECT_TRUE(summary_totals({}).cost_is_whole_zero);
}

}  // namespace
}  // namespace brelwick
