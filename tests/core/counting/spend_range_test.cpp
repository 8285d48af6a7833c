// A read of every session narrowed to a span of local days, and the spans
// a user picks by name, across month and year ends and clock changes.
#include "counting/spend_range.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "fixture.h"

namespace brelwick {
namespace {

using namespace std::chrono;

year_month_day date(int y, unsigned m, unsigned d) { return year{y} / month{m} / day{d}; }

std::string text(const std::optional<year_month_day>& d) {
  if (!d) return "open";
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(d->year()), static_cast<unsigned>(d->month()),
                static_cast<unsigned>(d->day()));
  return out;
}

// The first day of each named span at an instant, in the local calendar of
// three zones: the day the instant falls on there decides, and the days
// are counted on the calendar, so a 23- or 25-hour day is one day.
TEST(RangePresets, FirstDayAcrossMonthEndsYearEndsAndClockChanges) {
  struct Case {
    const char* zone;
    std::int64_t now;
    const char* today;
    const char* last_7;
    const char* last_30;
    const char* this_month;
  };
  const Case cases[] = {
      // 2026-03-01 12:00 UTC: a week and a month back cross February's 28 days.
      {"UTC", 1772366400, "2026-03-01", "2026-02-22", "2026-01-30", "2026-03-01"},
      {"Asia/Shanghai", 1772366400, "2026-03-01", "2026-02-22", "2026-01-30", "2026-03-01"},
      {"America/New_York", 1772366400, "2026-03-01", "2026-02-22", "2026-01-30", "2026-03-01"},
      // 2026-02-28 16:30 UTC: already the 1st of March in Shanghai.
      {"UTC", 1772296200, "2026-02-28", "2026-02-21", "2026-01-29", "2026-02-01"},
      {"Asia/Shanghai", 1772296200, "2026-03-01", "2026-02-22", "2026-01-30", "2026-03-01"},
      // 2024-03-01 in a leap year: back across the 29th.
      {"UTC", 1709294400, "2024-03-01", "2024-02-23", "2024-01-31", "2024-03-01"},
      // 2026-03-08 12:00 UTC, the day New York moves its clocks forward, and
      // the day after (00:30 local, the first hour of the new offset).
      {"America/New_York", 1772971200, "2026-03-08", "2026-03-01", "2026-02-06", "2026-03-01"},
      {"America/New_York", 1773030600, "2026-03-09", "2026-03-02", "2026-02-07", "2026-03-01"},
      // 2026-11-01 06:30 UTC: 01:30 the second time in New York, the day
      // its clocks go back.
      {"America/New_York", 1793514600, "2026-11-01", "2026-10-25", "2026-10-02", "2026-11-01"},
      // 2026-01-01 03:00 UTC: still the old year in New York.
      {"UTC", 1767236400, "2026-01-01", "2025-12-25", "2025-12-02", "2026-01-01"},
      {"Asia/Shanghai", 1767236400, "2026-01-01", "2025-12-25", "2025-12-02", "2026-01-01"},
      {"America/New_York", 1767236400, "2025-12-31", "2025-12-24", "2025-12-01", "2025-12-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
    test::ScopedEnv tz("TZ", c.zone);
    tzset();
    const year_month_day today = local_date(c.now);
    EXPECT_EQ(text(today), c.today);
    const auto first = [&](RangePreset preset) {
      const DayRange range = preset_range(preset, today);
      EXPECT_FALSE(range.last) << "a named span has no end";
      return text(range.first);
    };
    EXPECT_EQ(first(RangePreset::today), c.today);
    EXPECT_EQ(first(RangePreset::last_7), c.last_7);
    EXPECT_EQ(first(RangePreset::last_30), c.last_30);
    EXPECT_EQ(first(RangePreset::this_month), c.this_month);
    EXPECT_TRUE(preset_range(RangePreset::all, today).all());
  }
  tzset();
}

// Sessions made by hand (tests run in UTC): 2026-12-10 is day 10 below.
constexpr std::int64_t DAY_10 = 1796860800;  // 2026-12-10 00:00 UTC
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 24 * HOUR;

SessionSpend session(const char* id, std::int64_t created_at, std::int64_t tokens, std::optional<UsageDetail> split,
                     std::vector<SpendShare> shares = {}) {
  SessionSpend s;
  s.row.id = id;
  s.row.cwd = "/w/a";
  s.row.model = "gpt-5.5";
  s.row.created_at = created_at;
  s.tokens = tokens;
  s.split = split;
  s.shares = std::move(shares);
  return s;
}

SpendShare share(const char* cwd, std::int64_t at, std::int64_t tokens, UsageDetail split) {
  return SpendShare{cwd, "gpt-5.5", at, tokens, split};
}

// Each session as a read of the days 11 to 12 gives it.
TEST(SpendInRange, EachSessionKeepsWhatItSpentWithinTheDays) {
  const DayRange range{date(2026, 12, 11), date(2026, 12, 12)};
  struct Case {
    const char* why;
    SessionSpend in;
    std::optional<SessionSpend> out;  // nothing: left out
  };
  const SpendShare on_11 = share("/w/a", DAY_10 + DAY + 5 * HOUR, 100, {90, 40, 10});
  const SpendShare on_12 = share("/w/b", DAY_10 + 2 * DAY + 23 * HOUR, 30, {25, 5, 5});
  const SpendShare on_13 = share("/w/a", DAY_10 + 3 * DAY, 200, {180, 100, 20});
  const auto not_counted = [](SessionSpend s, std::int64_t tokens, UsageDetail split, std::vector<SpendShare> shares) {
    s.counted = false;
    s.tokens = tokens;
    s.split = split;
    s.shares = std::move(shares);
    return s;
  };
  const auto with = [](SessionSpend s, std::int64_t tokens, std::optional<UsageDetail> split,
                       std::vector<SpendShare> shares) {
    s.tokens = tokens;
    s.split = split;
    s.shares = std::move(shares);
    return s;
  };
  const SessionSpend older = session("older", DAY_10 + 10 * HOUR, 1000, UsageDetail{900, 400, 100}, {on_11, on_13});
  const SessionSpend inside = session("inside", DAY_10 + DAY, 1000, UsageDetail{900, 400, 100}, {on_12, on_13});
  const Case cases[] = {
      {"created inside, spent inside: unchanged", session("plain", DAY_10 + DAY, 50, UsageDetail{40, 10, 10}),
       session("plain", DAY_10 + DAY, 50, UsageDetail{40, 10, 10})},
      {"created on the last day's last second", session("late", DAY_10 + 3 * DAY - 1, 50, std::nullopt),
       session("late", DAY_10 + 3 * DAY - 1, 50, std::nullopt)},
      {"created the day before, nothing inside", session("before", DAY_10 + 23 * HOUR, 50, std::nullopt),
       std::nullopt},
      {"created after the end", session("after", DAY_10 + 3 * DAY, 50, std::nullopt), std::nullopt},
      {"created before, spent inside and after: the part inside, not counted", older,
       not_counted(older, 100, {90, 40, 10}, {on_11})},
      {"created before, spent only after", session("gone", DAY_10, 200, UsageDetail{180, 100, 20}, {on_13}),
       std::nullopt},
      {"created inside, spent after the end too: that part taken off", inside,
       with(inside, 800, UsageDetail{720, 300, 80}, {on_12})},
      {"a share without a split takes only tokens off",
       session("nosplit", DAY_10 + DAY, 300, UsageDetail{250, 50, 50},
               {SpendShare{"/w/a", "gpt-5.5", DAY_10 + 3 * DAY, 100, std::nullopt}}),
       session("nosplit", DAY_10 + DAY, 200, UsageDetail{250, 50, 50})},
      {"shares larger than the session: nothing below 0",
       session("over", DAY_10 + DAY, 100, UsageDetail{90, 40, 10}, {on_13}),
       session("over", DAY_10 + DAY, 0, UsageDetail{0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<SessionSpend> got = spend_in_range({c.in}, range);
    if (!c.out) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], *c.out);
  }
}

// What is left of a narrowed session where it is counted is what was left
// before: the summaries of a span add up to those of the whole read, day by
// day.
TEST(SpendInRange, DaysOfTheWholeReadSplitIntoSpans) {
  const std::vector<SessionSpend> sessions = {
      session("a", DAY_10 + HOUR, 1000, UsageDetail{900, 400, 100},
              {share("/w/b", DAY_10 + DAY + HOUR, 300, {250, 100, 50}), share("/w/a", DAY_10 + 2 * DAY, 200, {190, 90, 10})}),
      session("b", DAY_10 + DAY + 2 * HOUR, 70, std::nullopt),
      session("c", DAY_10 + 2 * DAY + 3 * HOUR, 500, UsageDetail{450, 0, 50},
              {share("/w/c", DAY_10 + 4 * DAY, 120, {100, 0, 20})}),
  };
  const PriceTable prices = DEFAULT_PRICES;
  const std::vector<TrendPoint> whole = build_trend(sessions, prices, TrendUnit::day);
  for (const TrendPoint& point : whole) {
    SCOPED_TRACE(point.period);
    const int d = std::stoi(point.period.substr(8));
    const year_month_day day = date(2026, 12, static_cast<unsigned>(d));
    const std::vector<TrendPoint> alone =
        build_trend(spend_in_range(sessions, DayRange{day, day}), prices, TrendUnit::day);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], point);
  }
  // Every day from the 11th on: the whole read less the 10th, and the
  // session created on the 10th is not counted.
  UsageRead read;
  read.sessions = sessions;
  read.days = whole;
  narrow_to_range(read, prices, DayRange{date(2026, 12, 11), std::nullopt});
  EXPECT_EQ(read.days, std::vector<TrendPoint>(whole.begin() + 1, whole.end()));
  EXPECT_EQ(read.totals.sessions, 2);
  EXPECT_EQ(read.totals.tokens, 300 + 200 + 70 + 500);
  // Every day: nothing changes.
  UsageRead all;
  all.sessions = sessions;
  all.days = whole;
  narrow_to_range(all, prices, DayRange{});
  EXPECT_EQ(all.sessions, sessions);
  EXPECT_EQ(all.days, whole);
}

}  // namespace
}  // namespace brelwick
