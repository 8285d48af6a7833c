#include "counting/aggregation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <map>

#include "fixture.h"
#include "formats/number_format.h"
#include "prices/price_file.h"

namespace brelwick {
namespace {

// A session as the counting gives one that neither forked nor moved: the
// index's tokens_used (0 when NULL) as its own tokens.
SessionSpend row(std::optional<std::string> cwd, std::optional<std::string> model, std::optional<std::int64_t> tokens,
                 std::optional<std::int64_t> created_at = 0, std::optional<std::string> id = std::nullopt) {
  SessionSpend session;
  session.row = SessionRow{std::move(id), std::move(cwd), std::move(model), "openai", tokens, created_at};
  session.tokens = tokens.value_or(0);
  return session;
}

// The token splits that the sessions' logs gave, by session id.
using Splits = std::map<std::string, UsageDetail>;
std::vector<SessionSpend> with_splits(std::vector<SessionSpend> sessions, const Splits& splits) {
  for (SessionSpend& session : sessions) {
    if (!session.row.id) continue;
    if (const auto found = splits.find(*session.row.id); found != splits.end()) session.split = found->second;
  }
  return sessions;
}

TEST(ProjectPaths, DisplayKeyAndShortName) {
  struct Case {
    std::optional<std::string> cwd;
    std::string display, short_form;
  };
  const Case cases[] = {
      {std::nullopt, "(未知项目)", "(未知项目)"},
      {"", "(未知项目)", "(未知项目)"},
      {"   ", "", ""},  // white space only is no placeholder
      {" C:\\Users\\dev\\work\\app\u3000", "C:\\Users\\dev\\work\\app", "work\\app"},
      {"\\\\?\\C:\\Work\\App", "C:\\Work\\App", "Work\\App"},
      {"\\\\?\\\\\\?\\x", "\\\\?\\x", "?\\x"},  // the prefix goes once
      {"/home/dev/app", "/home/dev/app", "dev\\app"},
      {"C:/Work/App/", "C:/Work/App/", "Work\\App"},
      {"C:\\", "C:\\", "C:"},
      {"/", "/", "/"},
      {"//", "//", "//"},
      {"app", "app", "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd.value_or("NULL"));
    EXPECT_EQ(normalize_project(c.cwd), c.display);
    EXPECT_EQ(short_name(c.display), c.short_form);
  }
  EXPECT_EQ(project_key("(未知项目)"), "(未知项目)");
  EXPECT_EQ(project_key("C:\\Work\\STRASSE"), project_key("c:\\work\\straße"));
  EXPECT_NE(project_key("C:/Work"), project_key("C:\\Work"));
}

TEST(ProjectSummary, EmptyInputsGiveEmptyResults) {
  EXPECT_TRUE(build_project_summary(std::vector<SessionSpend>{}, DEFAULT_PRICES).empty());
  EXPECT_TRUE(build_trend(std::vector<SessionSpend>{}, DEFAULT_PRICES, TrendUnit::day).empty());
  const std::vector<SessionSpend> zero = {row("/a", "m", 0), row("/b", "m", std::nullopt)};
  EXPECT_TRUE(build_project_summary(zero, DEFAULT_PRICES).empty());
  EXPECT_TRUE(build_trend(zero, DEFAULT_PRICES, TrendUnit::month).empty());
}

TEST(ProjectSummary, ZeroRowsWithIncludeZero) {
  const std::vector<SessionSpend> rows = {row("/a", "nope", 0), row("/a", "gpt-5.5", std::nullopt)};
  const auto summary = build_project_summary(rows, DEFAULT_PRICES, true);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].sessions, 2);
  EXPECT_EQ(summary[0].tokens, 0);
  EXPECT_EQ(summary[0].cost_cny, 0.0);
  EXPECT_EQ(summary[0].detail, "");
  EXPECT_EQ(summary[0].unknown_models, std::vector<std::string>{"nope"});
  const auto trend = build_trend(rows, DEFAULT_PRICES, TrendUnit::day, true);
  ASSERT_EQ(trend.size(), 1u);
  EXPECT_EQ(trend[0].tokens, 0);
  EXPECT_EQ(trend[0].models, (std::vector<std::pair<std::string, std::int64_t>>{{"gpt-5.5", 0}, {"nope", 0}}));
}

TEST(ProjectSummary, FirstRowFixesTheDisplayPathEvenWhenDropped) {
  const std::vector<SessionSpend> rows = {
      row("C:\\Work\\App", "gpt-5.5", 0),
      row("c:\\work\\app", "gpt-5.5", 100),
      row("  \\\\?\\C:\\WORK\\APP ", "gpt-5.5", 50),
      row("C:/Work/App", "gpt-5.5", 1),
      row("C:\\Work\\App\\", "gpt-5.5", 1),
  };
  const auto summary = build_project_summary(rows, DEFAULT_PRICES);
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary[0].project, "C:\\Work\\App");
  EXPECT_EQ(summary[0].sessions, 2);
  EXPECT_EQ(summary[0].tokens, 150);
  EXPECT_EQ(summary[1].project_short, "Work\\App");
  EXPECT_EQ(summary[2].project_short, "Work\\App");
}

TEST(ProjectSummary, DetailSplitAndUnknownModels) {
  const std::vector<SessionSpend> rows = {
      row("/p", "gpt-5.5", 1'000'000, 0, "s1"),
      row("/p", "gpt-5.5", 234'567, 0, "s2"),
      row("/p", std::nullopt, 10, 0, "s3"),
      row("/p", "", 10, 0),
      row("/p", "free", 5'000'000, 0),
      row("/p", "zz-new", 2'000'000, 0, "s4"),
  };
  PriceTable prices = DEFAULT_PRICES;
  prices.set("free", 0.0);
  const Splits details = {
      {"s1", {600'000, 500'000, 30'000}},
      {"s2", {400'000, 300'000, 4'567}},
      {"s4", {10, 20, 0}},  // cached above input adds nothing to uncached
      {"unused", {1, 1, 1}},
  };
  const auto summary = build_project_summary(with_splits(rows, details), prices);
  ASSERT_EQ(summary.size(), 1u);
  const ProjectSummary& p = summary[0];
  EXPECT_EQ(p.sessions, 6);
  EXPECT_EQ(p.tokens, 8'234'587);
  EXPECT_EQ(p.cached_input, 800'020);
  EXPECT_EQ(p.uncached_input, 200'000);
  EXPECT_EQ(p.output_tokens, 34'567);
  EXPECT_EQ(p.usage_sessions, 3);
  EXPECT_EQ(p.cost_cny, 3.09);
  EXPECT_EQ(p.detail,
            "free 5.00M 0.00元; "
            "gpt-5.5 1.23M 3.09元 (缓存命中 0.80M / 未命中 0.20M / 输出 0.03M); "
            "unknown 0.00M 0.00元; "
            "zz-new 2.00M 0.00元 (缓存命中 0.00M / 未命中 0.00M / 输出 0.00M)");
  EXPECT_EQ(p.unknown_models, (std::vector<std::string>{"unknown", "zz-new"}));
}

TEST(ProjectSummary, CostsRoundFromTheExactBinaryValue) {
  struct Case {
    const char* why;
    std::int64_t tokens;
    double price;
    double cost;
    const char* shown;
  };
  const Case cases[] = {
      {"just below a half cent rounds down", 2'010'000, 0.5, 1.0, "1.00"},
      {"just above a half cent rounds up", 402'000, 2.5, 1.01, "1.01"},
      {"a negative price", 1'000'000, -1.0, -1.0, "-1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PriceTable prices = {{"m", c.price}};
    const auto summary = build_project_summary({row("/p", "m", c.tokens)}, prices);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].cost_cny, c.cost);
    EXPECT_NE(summary[0].detail.find(std::string(" ") + c.shown + "元"), std::string::npos) << summary[0].detail;
  }
}

TEST(ProjectSummary, StableDescendingByRoundedCostWithNanLast) {
  PriceTable prices = {{"a", 1.004}, {"b", 1.001}, {"c", 5.0}, {"n", NAN}, {"i", INFINITY}};
  const std::vector<SessionSpend> rows = {
      row("/nan1", "n", 1'000'000), row("/a", "a", 1'000'000), row("/zero", "none", 1),
      row("/b", "b", 1'000'000),    row("/c", "c", 1'000'000), row("/nan2", "n", 1'000'000),
      row("/inf", "i", 1'000'000),
  };
  std::vector<std::string> order;
  for (const auto& p : build_project_summary(rows, prices)) order.push_back(p.project);
  EXPECT_EQ(order, (std::vector<std::string>{"/inf", "/c", "/a", "/b", "/zero", "/nan1", "/nan2"}));
}

TEST(Trend, PeriodsModelsAndCompensatedCost) {
  PriceTable prices = {{"m", 0.1}, {"k", 2.5}};
  const std::vector<SessionSpend> rows = {
      row("/p", "m", 100'000, 86'400 * 31),      // 1970-02-01
      row("/p", "m", 100'000, 86'400 * 31 + 5),  //
      row("/p", "x", 10, 86'400 * 31),           // unpriced: adds 0, listed in models
      row("/p", "k", 1'000, 0),                  // 1970-01-01
      row("/p", "k", 0, 0),                      // dropped
      row("/p", std::nullopt, 3, std::nullopt),  // NULL creation time falls on the epoch
  };
  const auto days = build_trend(rows, prices, TrendUnit::day);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].period, "1970-01-01");
  EXPECT_EQ(days[0].sessions, 2);
  EXPECT_EQ(days[0].tokens, 1'003);
  EXPECT_EQ(days[0].models, (std::vector<std::pair<std::string, std::int64_t>>{{"k", 1'000}, {"unknown", 3}}));
  EXPECT_EQ(days[1].period, "1970-02-01");
  EXPECT_EQ(days[1].cost_cny, 0.02);
  const auto months = build_trend(rows, prices, TrendUnit::month);
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].period, "1970-01");
  EXPECT_EQ(months[1].period, "1970-02");
  EXPECT_EQ(months[1].models, (std::vector<std::pair<std::string, std::int64_t>>{{"m", 200'000}, {"x", 10}}));
}

TEST(Trend, ModelSharesPriceEachModelAndAddUpToThePeriodCost) {
  const PriceTable prices = {{"m", 0.1}, {"k", 2.5}, {"free", 0.0}};
  const auto days = build_trend({row("/p", "m", 200'000), row("/p", "x", 10), row("/p", "k", 1'234'567),
                                 row("/p", "free", 5)},
                                prices, TrendUnit::day);
  ASSERT_EQ(days.size(), 1u);
  const std::vector<ModelShare> expected = {
      {"free", 5, 0.0, true},  // priced at 0: still a priced model
      {"k", 1'234'567, 1'234'567 / 1e6 * 2.5, true},
      {"m", 200'000, 200'000 / 1e6 * 0.1, true},
      {"x", 10, 0.0, false},  // no price: costs nothing
  };
  EXPECT_EQ(period_model_shares(days[0], prices), expected);

  // Many models with awkward prices over many periods: the unrounded parts
  // stay within a cent of the period's rounded cost.
  const PriceTable awkward = {{"a", 0.055}, {"b", 0.15}, {"c", 2.0}, {"d", 2.5}, {"e", 0.333}};
  std::vector<SessionSpend> rows;
  std::uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1'664'525u + 1'013'904'223u; };
  for (int i = 0; i < 3000; ++i) {
    const char* models[] = {"a", "b", "c", "d", "e", "f"};
    rows.push_back(row("/p", models[next() % 6], 1 + next() % 3'000'000, (i % 200) * 86'400));
  }
  for (const TrendPoint& p : build_trend(rows, awkward, TrendUnit::day)) {
    double sum = 0.0;
    for (const ModelShare& share : period_model_shares(p, awkward)) sum += share.cost_cny;
    EXPECT_NEAR(sum, p.cost_cny, 0.01) << p.period;
  }
}

TEST(Trend, InfinitePricesGiveInfiniteOrNanCosts) {
  PriceTable prices = {{"p", INFINITY}, {"n", -INFINITY}};
  const auto one = build_trend({row("/p", "p", 1)}, prices, TrendUnit::day);
  EXPECT_EQ(one.at(0).cost_cny, INFINITY);
  const auto both = build_trend({row("/p", "p", 1), row("/p", "n", 1)}, prices, TrendUnit::day);
  EXPECT_TRUE(std::isnan(both.at(0).cost_cny));
}

// Local dates come from the process's time zone.
class TrendTimeZone : public ::testing::Test {
 protected:
  std::vector<TrendPoint> in_zone(const char* zone, const std::vector<SessionSpend>& rows, TrendUnit unit) {
    test::ScopedEnv tz("TZ", zone);
    tzset();
    auto points = build_trend(rows, DEFAULT_PRICES, unit);
    return points;
  }
  void TearDown() override { tzset(); }
};

TEST_F(TrendTimeZone, EpochFallsOnEitherSideOfNewYear) {
  struct Case {
    const char* zone;
    const char* day;
    const char* month;
  };
  const Case cases[] = {
      {"UTC", "1970-01-01", "1970-01"},
      {"Asia/Shanghai", "1970-01-01", "1970-01"},
      {"America/New_York", "1969-12-31", "1969-12"},
  };
  const std::vector<SessionSpend> rows = {row("/p", "m", 1, 0), row("/p", "m", 1, std::nullopt)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(in_zone(c.zone, rows, TrendUnit::day).at(0).period, c.day);
    EXPECT_EQ(in_zone(c.zone, rows, TrendUnit::month).at(0).period, c.month);
  }
}

TEST_F(TrendTimeZone, DaylightSavingUsesTheOffsetInForce) {
  // 2025-03-09 06:30 UTC is 01:30 EST; 07:30 UTC is 03:30 EDT, same day.
  // 2025-11-02 04:30 UTC is 00:30 EDT on the 2nd; 2025-11-02 03:30 UTC is 23:30 EDT on the 1st.
  const std::vector<SessionSpend> rows = {row("/p", "m", 1, 1741501800), row("/p", "m", 1, 1741505400),
                                        row("/p", "m", 1, 1762057800), row("/p", "m", 1, 1762054200)};
  const auto days = in_zone("America/New_York", rows, TrendUnit::day);
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].period, "2025-03-09");
  EXPECT_EQ(days[0].sessions, 2);
  EXPECT_EQ(days[1].period, "2025-11-01");
  EXPECT_EQ(days[2].period, "2025-11-02");
}

// A session's shares go to their own project, model and day; what is left
// stays where the session is counted, and a session that is not counted
// (created before a cut-off) adds only its shares, never a session.
TEST(SessionShares, GoToTheirProjectModelAndDay) {
  const PriceTable prices = {{"a", 1.0}, {"b", 10.0}};
  SessionSpend split;
  split.row = row("/p", "a", 1'000'000, 0).row;  // 1970-01-01
  split.tokens = 1'000'000;
  split.split = UsageDetail{900'000, 500'000, 100'000};
  split.shares = {SpendShare{"/q", "a", 0, 200'000, UsageDetail{180'000, 100'000, 20'000}},
                  SpendShare{"/p", "b", 86'400, 300'000, UsageDetail{270'000, 150'000, 30'000}}};
  SessionSpend late;
  late.row = row("/q", "b", 5'000'000, 0).row;
  late.tokens = 100'000;
  late.counted = false;
  late.split = UsageDetail{90'000, 0, 10'000};
  late.shares = {SpendShare{"/q", "b", 86'400, 100'000, UsageDetail{90'000, 0, 10'000}}};

  const auto summaries = build_project_summary(std::vector<SessionSpend>{split, late}, prices);
  ASSERT_EQ(summaries.size(), 2u);
  // /p: 500,000 at a (0.50) + 300,000 at b (3.00); /q: 200,000 at a (0.20) + 100,000 at b (1.00).
  EXPECT_EQ(summaries[0].project, "/p");
  EXPECT_EQ(summaries[0].sessions, 1);
  EXPECT_EQ(summaries[0].tokens, 800'000);
  EXPECT_EQ(summaries[0].cost_cny, 3.5);
  EXPECT_EQ(summaries[0].cached_input, 400'000);
  EXPECT_EQ(summaries[0].uncached_input, 320'000);
  EXPECT_EQ(summaries[0].output_tokens, 80'000);
  EXPECT_EQ(summaries[1].project, "/q");
  EXPECT_EQ(summaries[1].sessions, 0);
  EXPECT_EQ(summaries[1].tokens, 300'000);
  EXPECT_EQ(summaries[1].cost_cny, 1.2);

  const auto days = build_trend(std::vector<SessionSpend>{split, late}, prices, TrendUnit::day);
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].period, "1970-01-01");
  EXPECT_EQ(days[0].sessions, 1);
  EXPECT_EQ(days[0].tokens, 700'000);
  EXPECT_EQ(days[0].models, (std::vector<std::pair<std::string, std::int64_t>>{{"a", 700'000}}));
  EXPECT_EQ(days[1].period, "1970-01-02");
  EXPECT_EQ(days[1].sessions, 0);
  EXPECT_EQ(days[1].tokens, 400'000);
  EXPECT_EQ(days[1].cost_cny, 4.0);

  EXPECT_EQ(session_cost(split, prices), 3.7);
  EXPECT_EQ(session_cost(late, prices), 1.0);
}

// Shares that add up to more than the session's own figures leave nothing
// below 0 where the session is counted.
TEST(SessionShares, NothingBelowZero) {
  SessionSpend session;
  session.row = row("/p", "a", 100, 0).row;
  session.tokens = 100;
  session.split = UsageDetail{90, 10, 10};
  session.shares = {SpendShare{"/q", "a", 0, 150, UsageDetail{140, 50, 10}}};
  const HomeSpend home = home_spend(session);
  EXPECT_EQ(home.tokens, 0);
  EXPECT_EQ(home.split, (UsageDetail{0, 0, 0}));
  for (const ProjectSummary& summary : build_project_summary(std::vector<SessionSpend>{session}, PriceTable{})) {
    SCOPED_TRACE(summary.project);
    EXPECT_GE(summary.tokens, 0);
    EXPECT_GE(summary.cached_input, 0);
    EXPECT_GE(summary.uncached_input, 0);
    EXPECT_GE(summary.output_tokens, 0);
  }
}

TEST(Trend, UnrepresentableCreationTimeFails) {
  for (const std::int64_t created_at : {std::int64_t{400'000'000'000}, std::int64_t{INT64_MAX}}) {
    SCOPED_TRACE(created_at);
    try {
      build_trend({row("/p", "m", 1, created_at)}, DEFAULT_PRICES, TrendUnit::day);
      ADD_FAILURE() << "no LocalDateError";
    } catch (const LocalDateError& e) {
      EXPECT_EQ(e.created_at(), created_at);
    }
  }
}

}  // namespace
}  // namespace brelwick

namespace brelwick {
namespace {

// Sessions of one model in one project on one day, priced in each form a
// price can take, against costs worked out by hand.
TEST(KindPrices, CostsOfSessionsInEachPriceForm) {
  // a: 1,000,000 tokens, 600,000 of them cached input, 200,000 uncached,
  //    200,000 output.
  // b: 500,000 tokens and no split (no log): every token priced as input.
  // c: a split whose cached part exceeds its input: uncached counts 0.
  const std::map<std::string, std::pair<std::int64_t, std::optional<UsageDetail>>> sessions = {
      {"a", {1'000'000, UsageDetail{800'000, 600'000, 200'000}}},
      {"b", {500'000, std::nullopt}},
      {"c", {300'000, UsageDetail{100'000, 250'000, 200'000}}},
  };
  struct Form {
    const char* name;
    ModelPrice price;
  };
  const Form forms[] = {
      {"blended 2", 2.0},
      {"kinds 2 / 0.2 / 8", ModelPrice::kinds(2.0, 0.2, 8.0)},
      {"kinds 2, cached and output left out", ModelPrice::kinds(2.0)},
      {"kinds 2 / - / 8, cached left out", ModelPrice::kinds(2.0, std::nullopt, 8.0)},
  };
  struct Case {
    std::vector<std::string> ids;
    double costs[4];  // per form, in the order above
  };
  const Case cases[] = {
      // blended 1.0M x 2; 0.6 x 0.2 + 0.2 x 2 + 0.2 x 8; all at 2; 0.6 x 2 + 0.2 x 2 + 0.2 x 8
      {{"a"}, {2.00, 2.12, 2.00, 3.20}},
      // no split: 0.5M at the blended price or at input whatever the form
      {{"b"}, {1.00, 1.00, 1.00, 1.00}},
      // the two: the split of a, b at input
      {{"a", "b"}, {3.00, 3.12, 3.00, 4.20}},
      // blended 0.3 x 2; 0.25 x 0.2 + 0 + 0.2 x 8; 0.25 x 2 + 0.2 x 2; 0.25 x 2 + 0.2 x 8
      {{"c"}, {0.60, 1.65, 0.90, 2.10}},
  };
  for (const Case& c : cases) {
    std::vector<SessionSpend> rows;
    Splits details;
    for (const std::string& id : c.ids) {
      rows.push_back(row("/p", "m", sessions.at(id).first, 86'400 * 3, id));
      if (sessions.at(id).second) details[id] = *sessions.at(id).second;
    }
    const std::vector<SessionSpend> spend = with_splits(rows, details);
    for (std::size_t f = 0; f < std::size(forms); ++f) {
      SCOPED_TRACE(testing::Message() << c.ids.size() << " session(s) from " << c.ids[0] << ", " << forms[f].name);
      const PriceTable prices = {{"m", forms[f].price}};
      const auto summary = build_project_summary(spend, prices);
      ASSERT_EQ(summary.size(), 1u);
      EXPECT_EQ(summary[0].cost_cny, c.costs[f]);
      EXPECT_TRUE(summary[0].unknown_models.empty());
      // The detail names the form and shows the same cost.
      EXPECT_EQ(summary[0].detail.find("元 分项计价") != std::string::npos, forms[f].price.by_kind)
          << summary[0].detail;
      EXPECT_NE(summary[0].detail.find(" " + format_two_decimals(c.costs[f]) + "元"), std::string::npos)
          << summary[0].detail;

      for (TrendUnit unit : {TrendUnit::day, TrendUnit::month}) {
        const auto points = build_trend(spend, prices, unit);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].cost_cny, c.costs[f]);
        const auto shares = period_model_shares(points[0], prices);
        ASSERT_EQ(shares.size(), 1u);
        EXPECT_EQ(round_cents(shares[0].cost_cny), c.costs[f]);
      }
      double by_session = 0.0;
      for (const SessionSpend& s : spend) by_session += session_cost(s, prices);
      EXPECT_EQ(round_cents(by_session), c.costs[f]);
    }
  }
}

// Two models in one period and one project, one blended and one by kind:
// each is priced in its own form, and a model without a price adds nothing.
TEST(KindPrices, ModelsOfOnePeriodKeepTheirOwnForms) {
  const std::vector<SessionSpend> rows = {row("/p", "kinds", 1'000'000, 0, "k"), row("/p", "flat", 1'000'000, 0, "f"),
                                        row("/p", "none", 1'000'000, 0, "n")};
  const Splits details = {{"k", {900'000, 800'000, 100'000}},
                                {"f", {900'000, 800'000, 100'000}},
                                {"n", {900'000, 800'000, 100'000}}};
  const PriceTable prices = {{"flat", 1.5}, {"kinds", ModelPrice::kinds(4.0, 0.4, 16.0)}};
  const auto spend = with_splits(rows, details);
  // flat 1.5; kinds 0.8 x 0.4 + 0.1 x 4 + 0.1 x 16 = 0.32 + 0.4 + 1.6 = 2.32
  const auto summary = build_project_summary(spend, prices);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].cost_cny, 3.82);
  EXPECT_EQ(summary[0].unknown_models, std::vector<std::string>{"none"});
  EXPECT_EQ(summary[0].detail,
            "flat 1.00M 1.50元 (缓存命中 0.80M / 未命中 0.10M / 输出 0.10M); "
            "kinds 1.00M 2.32元 分项计价 (缓存命中 0.80M / 未命中 0.10M / 输出 0.10M); "
            "none 1.00M 0.00元 (缓存命中 0.80M / 未命中 0.10M / 输出 0.10M)");
  const auto days = build_trend(spend, prices, TrendUnit::day);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].cost_cny, 3.82);
  // A point made by hand has no split: its models are priced at input.
  TrendPoint by_hand{"1970-01-01", 1, 1'000'000, 0.0, {{"kinds", 1'000'000}}};
  EXPECT_EQ(period_model_shares(by_hand, prices)[0].cost_cny, 4.0);
}

SessionSpend spend(std::string cwd, std::string model, std::int64_t tokens, std::optional<UsageDetail> split = {},
                   std::vector<SpendShare> shares = {}, bool counted = true) {
  SessionSpend session;
  session.row = row(std::move(cwd), std::move(model), tokens, 0).row;
  session.tokens = tokens;
  session.split = split;
  session.shares = std::move(shares);
  session.counted = counted;
  return session;
}

// The per-model rows regroup what the project rows hold: the same sessions,
// tokens and split, and the same cost up to each row's rounding.
TEST(ModelSummary, TotalsEqualTheProjectSummaries) {
  const PriceTable prices = {{"a", 1.0}, {"b", 10.0}, {"k", ModelPrice::kinds(4.0, 0.4, 16.0)}, {"odd", 0.333}};
  struct Case {
    const char* name;
    std::vector<SessionSpend> sessions;
    bool include_zero = false;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"one model in two projects",
       {spend("/p", "a", 1'000'000), spend("/q", "a", 250'000, UsageDetail{200'000, 50'000, 50'000})}},
      {"shares in other projects and models",
       {spend("/p", "a", 1'000'000, UsageDetail{900'000, 500'000, 100'000},
              {SpendShare{"/q", "a", 0, 200'000, UsageDetail{180'000, 100'000, 20'000}},
               SpendShare{"/p", "b", 86'400, 300'000, UsageDetail{270'000, 150'000, 30'000}}}),
        spend("/q", "b", 100'000, UsageDetail{90'000, 0, 10'000},
              {SpendShare{"/q", "b", 86'400, 100'000, UsageDetail{90'000, 0, 10'000}}}, false)}},
      {"kind prices, unpriced and unsplit models, awkward cents",
       {spend("/p", "k", 3'000'000, UsageDetail{2'500'000, 2'000'000, 500'000}), spend("/p", "odd", 1'234'567),
        spend("/q", "odd", 7'654'321), spend("/r", "odd", 333'333), spend("/q", "nobody", 5'000),
        spend("/q", "", 1'000, std::nullopt, {SpendShare{"/s", "k", 0, 400, std::nullopt}})}},
      // A log may say anything: a count below 0 is counted as 0 in every
      // table, by project, by model, by day and in the session's own cost.
      {"a log's count below 0", {spend("/p", "k", 500'000, UsageDetail{500'000, -100'000, 1'000})}},
      {"a log's count below 0 beside shares",
       {spend("/p", "k", 500'000, UsageDetail{500'000, -100'000, 1'000},
              {SpendShare{"/q", "k", 86'400, 1'000, UsageDetail{900, 100, 100}}})}},
      {"sessions without tokens left out", {spend("/p", "a", 0), spend("/q", "b", 0), spend("/q", "a", 10)}},
      {"sessions without tokens kept", {spend("/p", "a", 0), spend("/q", "b", 0), spend("/q", "a", 10)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto projects = build_project_summary(c.sessions, prices, c.include_zero);
    const auto models = build_model_summary(c.sessions, prices, c.include_zero);
    const UsageTotals by_project = summary_totals(projects);
    const UsageTotals by_model = model_totals(models);
    EXPECT_EQ(by_model.sessions, by_project.sessions);
    EXPECT_EQ(by_model.tokens, by_project.tokens);
    // Each row is rounded to cents on its own: the two sums differ by at
    // most half a cent per row.
    EXPECT_NEAR(by_model.cost, by_project.cost, 0.005 * static_cast<double>(projects.size() + models.size()) + 1e-9);
    std::int64_t cached[2] = {0, 0}, uncached[2] = {0, 0}, output[2] = {0, 0};
    double share = 0.0;
    for (const ProjectSummary& p : projects) {
      cached[0] += p.cached_input;
      uncached[0] += p.uncached_input;
      output[0] += p.output_tokens;
    }
    for (const ModelSummary& m : models) {
      cached[1] += m.cached_input;
      uncached[1] += m.uncached_input;
      output[1] += m.output_tokens;
      share += m.cost_share;
    }
    EXPECT_EQ(cached[1], cached[0]);
    EXPECT_EQ(uncached[1], uncached[0]);
    EXPECT_EQ(output[1], output[0]);
    for (const std::int64_t count : {cached[0], uncached[0], output[0]}) EXPECT_GE(count, 0);
    // The days add up to the same tokens and cost; a lone session costs
    // what its project does.
    std::int64_t day_tokens = 0;
    double day_cost = 0.0;
    for (const TrendPoint& day : build_trend(c.sessions, prices, TrendUnit::day, c.include_zero)) {
      day_tokens += day.tokens;
      day_cost += day.cost_cny;
    }
    EXPECT_EQ(day_tokens, by_project.tokens);
    EXPECT_NEAR(day_cost, by_project.cost, 0.005 * static_cast<double>(projects.size()) + 0.005 * 4 + 1e-9);
    if (c.sessions.size() == 1 && c.sessions[0].shares.empty()) {
      EXPECT_NEAR(session_cost(c.sessions[0], prices), by_project.cost, 1e-9);
    }
    if (by_model.cost > 0) {
      EXPECT_NEAR(share, 1.0, 1e-9);
    }
  }
}

// Each model's row: its own cost, whether it has a price, its cache-hit
// rate and its share; rows by cost, highest first.
TEST(ModelSummary, RowsOfEachModel) {
  const PriceTable prices = {{"a", 1.0}, {"b", 10.0}, {"k", ModelPrice::kinds(4.0, 0.4, 16.0)}};
  const std::vector<SessionSpend> sessions = {
      spend("/p", "a", 1'000'000, UsageDetail{900'000, 500'000, 100'000},
            {SpendShare{"/q", "b", 0, 300'000, UsageDetail{270'000, 150'000, 30'000}}}),
      spend("/q", "k", 1'000'000, UsageDetail{800'000, 600'000, 200'000}),
      spend("/q", "nobody", 42),
  };
  const auto models = build_model_summary(sessions, prices);
  ASSERT_EQ(models.size(), 4u);
  // k: 200,000 uncached at 4 + 600,000 cached at 0.4 + 200,000 output at 16 = 0.8 + 0.24 + 3.2.
  EXPECT_EQ(models[0].model, "k");
  EXPECT_EQ(models[0].cost_cny, 4.24);
  EXPECT_TRUE(models[0].by_kind);
  EXPECT_EQ(models[0].sessions, 1);
  ASSERT_TRUE(models[0].cache_hit_rate);
  EXPECT_DOUBLE_EQ(*models[0].cache_hit_rate, 0.75);
  // b: the share alone, 300,000 at 10; no session of its own.
  EXPECT_EQ(models[1].model, "b");
  EXPECT_EQ(models[1].cost_cny, 3.0);
  EXPECT_EQ(models[1].sessions, 0);
  ASSERT_TRUE(models[1].cache_hit_rate);
  EXPECT_DOUBLE_EQ(*models[1].cache_hit_rate, 150'000.0 / 270'000.0);
  // a: what is left at home, 700,000 at 1; 350,000 of 630,000 input cached.
  EXPECT_EQ(models[2].model, "a");
  EXPECT_EQ(models[2].tokens, 700'000);
  EXPECT_EQ(models[2].cost_cny, 0.7);
  EXPECT_EQ(models[2].cached_input, 350'000);
  EXPECT_EQ(models[2].uncached_input, 280'000);
  EXPECT_EQ(models[2].output_tokens, 70'000);
  EXPECT_TRUE(models[2].priced);
  EXPECT_FALSE(models[2].by_kind);
  EXPECT_DOUBLE_EQ(models[2].cost_share, 0.7 / 7.94);
  // Without a price: cost 0, no share, and no rate without a split.
  EXPECT_EQ(models[3].model, "nobody");
  EXPECT_FALSE(models[3].priced);
  EXPECT_EQ(models[3].cost_cny, 0.0);
  EXPECT_EQ(models[3].cost_share, 0.0);
  EXPECT_FALSE(models[3].cache_hit_rate);
}

}  // namespace
}  // namespace brelwick
