// The command line: what the parser accepts and how, what it rejects as a
// usage error, and the help that ends a run before anything is read.
#include <gtest/gtest.h>

#include "report_run.h"

namespace brelwick::test {
namespace {

using Args = std::vector<std::string>;

// Test names from the cases' own names.
struct CaseName {
  // The template lets one functor name the rows of the three tables here, as long as the row type
  // has a `name` member. GoogleTest needs names that are unique within an instantiation and made
  // of letters, digits and underscores, so a new row must keep to that.
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
    return tested.param.name;
  }
};

// A command line and the option values it must give. Rows are filled by position, so a field added
// in the middle would shift the values of the existing rows.
struct Accepted {
  const char* name;
  Args args;
  // Nothing means the option was absent, which differs from 0 or a negative number: the parser
  // passes those on and leaves the range check to the tool.
  std::optional<std::int64_t> days;
  bool include_zero;
  // Held as the typed word; the test turns it into a TrendUnit before comparing.
  std::optional<std::string> trend;
  std::optional<std::string> trend_csv;
  // An empty string is a given but empty path and must not compare equal to an absent option.
  std::optional<std::string> csv;
  std::optional<std::string> json;
  // The raw texts in command-line order. The parser does not split or check them, so "-1" is a
  // valid entry here.
  std::vector<std::string> price;
  // Last and with a default, so rows that say nothing about it can stop after the price list.
  std::optional<std::int64_t> sessions = std::nullopt;
};

class ParserAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(ParserAccepts, GivesTheOptionValues) {
  const Accepted& c = GetParam();
  const ParseResult parsed = make_report_parser().parse(c.args);
  // A failed parse must stop here, since the options read below would mean nothing; the parser's
  // message then explains the failure.
  ASSERT_EQ(parsed.status, ParseResult::Status::ok) << parsed.message;
  const ReportOptions options = report_options(parsed.options);
  EXPECT_EQ(options.days, c.days);
  EXPECT_EQ(options.include_zero, c.include_zero);
  std::optional<TrendUnit> trend;
  // Any word but "day" becomes month, so a row must spell its expected trend as "day" or "month".
  if (c.trend) trend = *c.trend == "day" ? TrendUnit::day : TrendUnit::month;
  EXPECT_EQ(options.trend, trend);
  EXPECT_EQ(options.trend_csv, c.trend_csv);
  EXPECT_EQ(options.csv, c.csv);
  EXPECT_EQ(options.json, c.json);
  // Comparing whole vectors checks order and number as well as content: a repeated --price must
  // add an entry, whereas for --days the last one wins.
  EXPECT_EQ(options.price, c.price);
  EXPECT_EQ(options.sessions, c.sessions);
}

// One short constant that converts to each of the optional types in the rows below.
const std::nullopt_t none = std::nullopt;

// A prefix works when just one option fits it: --d is --days and --s is --sessions. An exact name
// wins over longer ones, so --trend is not ambiguous beside --trend-csv. The text " +0_7 " loses
// its spaces, sign and underscore and gives 7, and twenty nines are held as INT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Options, ParserAccepts,
    ::testing::Values(
        Accepted{"nothing", {}, none, false, none, none, none, none, {}},
        Accepted{"days_next_argument", {"--days", "7"}, 7, false, none, none, none, none, {}},
        Accepted{"days_after_equals", {"--days=7"}, 7, false, none, none, none, none, {}},
        Accepted{"prefix_with_equals", {"--da=7"}, 7, false, none, none, none, none, {}},
        Accepted{"one_letter_prefix", {"--d", "7"}, 7, false, none, none, none, none, {}},
        Accepted{"days_with_space_sign_underscore", {"--days", " +0_7 "}, 7, false, none, none,
                 none, none, {}},
        Accepted{"days_full_width_digits", {"--days", "１４"}, 14, false, none, none, none,
                 none, {}},
        Accepted{"negative_days_is_a_value", {"--days", "-3"}, -3, false, none, none, none,
                 none, {}},
        Accepted{"negative_full_width_days_is_a_value", {"--days", "-３"}, -3, false, none,
                 none, none, none, {}},
        Accepted{"zero_days_left_to_the_tool", {"--days", "0"}, 0, false, none, none, none,
                 none, {}},
        Accepted{"days_beyond_64_bits_saturate", {"--days", "99999999999999999999"},
                 INT64_MAX, false, none, none, none, none, {}},
        Accepted{"last_days_counts", {"--days", "1", "--days", "2"}, 2, false, none, none, none,
                 none, {}},
        Accepted{"include_zero_prefix", {"--inc"}, none, true, none, none, none, none, {}},
        Accepted{"include_zero_twice", {"--include-zero", "--include-zero"}, none, true, none,
                 none, none, none, {}},
        Accepted{"exact_trend_beats_trend_csv", {"--trend", "day", "--trend-csv", "t.csv"},
                 none, false, "day", "t.csv", none, none, {}},
        Accepted{"trend_after_equals", {"--trend=month"}, none, false, "month", none, none,
                 none, {}},
        Accepted{"trend_csv_prefix", {"--trend-", "t.csv"}, none, false, none, "t.csv", none,
                 none, {}},
        Accepted{"trend_csv_prefix_with_equals", {"--trend-c=t.csv"}, none, false, none,
                 "t.csv", none, none, {}},
        Accepted{"last_trend_counts", {"--trend", "day", "--trend", "month"}, none, false,
                 "month", none, none, none, {}},
        Accepted{"empty_csv_path", {"--csv", ""}, none, false, none, none, "", none, {}},
        Accepted{"empty_csv_after_equals", {"--csv="}, none, false, none, none, "", none, {}},
        Accepted{"lone_hyphen_is_a_value", {"--csv", "-"}, none, false, none, none, "-", none,
                 {}},
        Accepted{"equals_inside_value_kept", {"--json=a=b.json"}, none, false, none, none, none,
                 "a=b.json", {}},
        Accepted{"prices_all_count_in_order",
                 {"--price", "a=1", "--pr", "b=2", "--price=c=3", "--price", "-1"}, none, false,
                 none, none, none, none, {"a=1", "b=2", "c=3", "-1"}},
        // --s named no option before --sessions came; no prefix that was
        // unique before became ambiguous.
        Accepted{"sessions_one_letter_prefix", {"--s", "5"}, none, false, none, none, none, none, {}, 5},
        Accepted{"sessions_prefix_with_equals", {"--sess=+0_3"}, none, false, none, none, none, none, {}, 3},
        Accepted{"sessions_negative_is_a_value", {"--sessions", "-2"}, none, false, none, none, none, none, {},
                 -2},
        Accepted{"last_sessions_counts", {"--sessions", "9", "--sessions", "１"}, none, false, none, none, none,
                 none, {}, 1},
        Accepted{"days_and_sessions_apart", {"--d", "3", "--se", "4"}, 3, false, none, none, none, none, {},
                 4}),
    CaseName());

// A command line the parser must refuse, run through the whole tool so that the status and both
// output streams are checked too.
struct Rejected {
  const char* name;
  Args args;
  const char* mentions;  // a piece of the message that names the problem
};

class ParserRejects : public ::testing::TestWithParam<Rejected> {};

// Usage errors are caught before anything is read, so no data home is needed:
// were the arguments wrongly accepted, the missing index would end the run
// with status 1 instead.
TEST_P(ParserRejects, EndsWithUsageErrorAndStatusTwo) {
  const Rejected& c = GetParam();
  DataHome data(std::nullopt);
  const RunResult result = run_tool(c.args, data);
  EXPECT_EQ(result.status, 2);
  // The usage text belongs on the error stream; standard output stays empty, so a redirected
  // report never receives it.
  EXPECT_EQ(result.out, "");
  // A reverse search that starts at position 0 can match only there, so a result of 0 means
  // "begins with".
  EXPECT_EQ(result.err.rfind("usage: brelwick-report [-h]", 0), 0u) << result.err;
  // The usage text comes first and spans several lines, so the error itself is looked for on the
  // last line.
  const std::string message = last_line(result.err);
  EXPECT_EQ(message.rfind("brelwick-report: error: ", 0), 0u) << message;
  EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
}

// --t and --tre each fit both --trend and --trend-csv. For --inc=yes the message must give the
// full name, not the typed prefix. Values are handled in order, so a bad --days before -h wins
// over the help, while an ambiguous prefix is refused even when it follows -h.
INSTANTIATE_TEST_SUITE_P(
    Options, ParserRejects,
    ::testing::Values(
        Rejected{"positional_argument", {"extra"}, "extra"},
        Rejected{"positional_after_value", {"--csv", "a.csv", "b.csv"}, "b.csv"},
        Rejected{"unknown_long_option", {"--bogus"}, "--bogus"},
        Rejected{"unknown_short_option", {"-x"}, "-x"},
        Rejected{"ambiguous_prefix", {"--t", "day"}, "--t"},
        Rejected{"ambiguous_longer_prefix", {"--tre=day"}, "--tre"},
        Rejected{"missing_value_at_end", {"--days"}, "--days"},
        Rejected{"missing_value_before_option", {"--days", "--csv", "x"}, "--days"},
        Rejected{"days_not_a_number", {"--days", "abc"}, "abc"},
        Rejected{"days_fraction", {"--days", "1.5"}, "1.5"},
        Rejected{"days_empty", {"--days", ""}, "--days"},
        Rejected{"days_empty_after_equals", {"--days="}, "--days"},
        Rejected{"days_trailing_underscore", {"--days", "1_"}, "1_"},
        Rejected{"days_double_underscore", {"--days", "1__0"}, "1__0"},
        Rejected{"trend_other_word", {"--trend", "week"}, "week"},
        Rejected{"trend_upper_case", {"--trend", "Day"}, "Day"},
        Rejected{"flag_given_value", {"--include-zero=1"}, "--include-zero"},
        Rejected{"flag_prefix_given_value", {"--inc=yes"}, "--include-zero"},
        Rejected{"help_given_value", {"--help=1"}, "--help"},
        Rejected{"short_help_with_glued_text", {"-hx"}, "-h"},
        Rejected{"price_value_that_is_an_option", {"--price", "-x=1"}, "--price"},
        // A hyphen starts an option even when a space follows later on.
        Rejected{"hyphen_text_with_space_is_an_option", {"--csv", "-a b.out"}, "--csv"},
        Rejected{"hyphen_text_with_space_alone", {"-my report.json"}, "-my report.json"},
        Rejected{"bad_days_before_help", {"--days", "abc", "-h"}, "abc"},
        Rejected{"ambiguity_even_after_help", {"-h", "--t"}, "--t"}),
    CaseName());

// There is no field for the expected output, because each row must print the same help.
struct HelpCase {
  const char* name;
  Args args;
};

class HelpRequested : public ::testing::TestWithParam<HelpCase> {};

// Help comes before anything is read: a broken price file and a missing
// session index do not matter.
TEST_P(HelpRequested, PrintsHelpAndEndsWithZero) {
  DataHome data(std::nullopt);
  data.write_prices("{ not json");
  const RunResult result = run_tool(GetParam().args, data);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // This holds the output against the parser's own text; the literal wording is pinned by the
  // HelpText test below.
  EXPECT_EQ(result.out, make_report_parser().help());
}

// "--days 0" and "--price bad" pass the parser and are refused only by the tool's later checks, so
// a following -h still wins. An unknown option before --help does not stop the help either, unlike
// an ambiguous prefix.
INSTANTIATE_TEST_SUITE_P(
    Options, HelpRequested,
    ::testing::Values(HelpCase{"short", {"-h"}}, HelpCase{"long", {"--help"}},
                      HelpCase{"prefix", {"--he"}},
                      HelpCase{"after_values_the_tool_would_reject", {"--days", "0", "--price",
                                                                       "bad", "-h"}},
                      HelpCase{"with_unknown_option_before", {"--bogus", "--help"}}),
    CaseName());

TEST(HelpText, ListsEveryOptionWithValueNameAndHelp) {
  const std::string help = make_report_parser().help();
  // Pieces of the help in the order they must appear. Text between two pieces is not checked, so
  // the entry for -h may stand there unlisted.
  const std::vector<std::string> expected_lines = {
      "usage: brelwick-report [-h] [--days DAYS] [--include-zero] [--sessions N]\n"
      "                       [--trend {day,month}] [--trend-csv TREND_CSV]\n"
      "                       [--csv CSV] [--json JSON] [--price MODEL=价格] [--quota]\n",
      "\n按项目/按天/按月统计 Codex Token 用量与估算费用\n",
      "  --days DAYS           只看最近 N 天(默认全部)\n",
      "  --include-zero        包含 0 token 的会话项目(默认过滤)\n",
      "  --sessions N          额外列出估算费用最高的 N 个会话\n",
      "  --trend {day,month}   额外输出按天(day)或按月(month)的趋势表\n",
      "  --trend-csv TREND_CSV\n                        保存趋势表 CSV 路径(需与 --trend 一起用)\n",
      "  --csv CSV             另存 CSV 报告路径\n",
      "  --json JSON           另存 JSON 报告路径\n",
      "  --price MODEL=价格      "
      "覆盖模型单价(人民币/百万 tokens),可多次使用,如 --price deepseek-v4-flash=1.5\n",
      "  --quota               另显示 5 小时与每周额度的用量(取最近一次记录)\n",
  };
  std::size_t from = 0;
  for (const std::string& piece : expected_lines) {
    const auto at = help.find(piece, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order:\n" << piece << "\nin:\n" << help;
    // Going on behind the match makes the order count and keeps one stretch of text from serving
    // two pieces.
    from = at + piece.size();
  }
  EXPECT_EQ(help.rfind("usage: ", 0), 0u);
}

}  // namespace
}  // namespace brelwick::test
