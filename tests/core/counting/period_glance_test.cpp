#include "counting/period_glance.h"

#include <gtest/gtest.h>

#include <ctime>

#include "fixture.h"

namespace brelwick {
namespace {

// The local calendar's today, Monday and 1st across month and year ends and
// on the days the clocks change, in three time zones.
TEST(GlanceDays, LocalTodayMondayAndFirstOfTheMonth) {
  struct Case {
    const char* zone;
    std::int64_t now;
    GlanceDays expected;
  };
  const Case cases[] = {
      // 2026-03-01 12:00 UTC, a Sunday: the week began in February.
      {"UTC", 1772366400, {"2026-03-01", "2026-02-23", "2026-03-01"}},
      {"Asia/Shanghai", 1772366400, {"2026-03-01", "2026-02-23", "2026-03-01"}},
      {"America/New_York", 1772366400, {"2026-03-01", "2026-02-23", "2026-03-01"}},
      // 2026-02-28 16:30 UTC: already March 1st in Shanghai.
      {"UTC", 1772296200, {"2026-02-28", "2026-02-23", "2026-02-01"}},
      {"Asia/Shanghai", 1772296200, {"2026-03-01", "2026-02-23", "2026-03-01"}},
      {"America/New_York", 1772296200, {"2026-02-28", "2026-02-23", "2026-02-01"}},
      // 2026-03-08 12:00 UTC: the day New York moves its clocks forward.
      {"America/New_York", 1772971200, {"2026-03-08", "2026-03-02", "2026-03-01"}},
      // 2026-01-01 03:00 UTC: still the old year in New York.
      {"UTC", 1767236400, {"2026-01-01", "2025-12-29", "2026-01-01"}},
      {"Asia/Shanghai", 1767236400, {"2026-01-01", "2025-12-29", "2026-01-01"}},
      {"America/New_York", 1767236400, {"2025-12-31", "2025-12-29", "2025-12-01"}},
      // 2026-11-02 04:30 UTC, a Monday: the Sunday New York moved its clocks
      // back, so still the week before there.
      {"UTC", 1793593800, {"2026-11-02", "2026-11-02", "2026-11-01"}},
      {"Asia/Shanghai", 1793593800, {"2026-11-02", "2026-11-02", "2026-11-01"}},
      {"America/New_York", 1793593800, {"2026-11-01", "2026-10-26", "2026-11-01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
    test::ScopedEnv tz("TZ", c.zone);
    tzset();
    EXPECT_EQ(glance_days(c.now), c.expected);
  }
  tzset();
}

TrendPoint day(const char* period, std::int64_t sessions, std::int64_t tokens, double cost) {
  TrendPoint point;
  point.period = period;
  point.sessions = sessions;
  point.tokens = tokens;
  point.cost_cny = cost;
  return point;
}

// Each period adds the day rows from its first day to today; earlier days
// and days after today are in none.
TEST(GlanceFigures, AddTheDaysOfEachPeriod) {
  const std::vector<TrendPoint> days = {
      day("2026-01-30", 1, 100, 1.0),    // the week before, in January
      day("2026-02-01", 2, 200, 2.0),    // the 1st, a Sunday
      day("2026-02-02", 3, 300, 0.1),    // Monday
      day("2026-02-04", 4, 400, 0.2),    // today
      day("2026-02-05", 5, 500, 50.0),   // after today
  };
  const GlanceFigures figures = glance_figures(days, {"2026-02-04", "2026-02-02", "2026-02-01"});
  EXPECT_EQ(figures.today.sessions, 4);
  EXPECT_EQ(figures.today.tokens, 400);
  EXPECT_DOUBLE_EQ(figures.today.cost, 0.2);
  EXPECT_EQ(figures.week.sessions, 7);
  EXPECT_EQ(figures.week.tokens, 700);
  EXPECT_DOUBLE_EQ(figures.week.cost, 0.3);
  EXPECT_EQ(figures.month.sessions, 9);
  EXPECT_EQ(figures.month.tokens, 900);
  EXPECT_DOUBLE_EQ(figures.month.cost, 2.3);
  // A week that began in the previous month takes its days from both.
  const GlanceFigures across = glance_figures(days, {"2026-02-01", "2026-01-26", "2026-02-01"});
  EXPECT_EQ(across.week.tokens, 300);
  EXPECT_EQ(across.month.tokens, 200);
  // Nothing today: zeros, and a whole zero cost.
  const GlanceFigures quiet = glance_figures(days, {"2026-02-03", "2026-02-02", "2026-02-01"});
  EXPECT_EQ(quiet.today, UsageTotals{});
  EXPECT_EQ(quiet.week.tokens, 300);
}

}  // namespace
}  // namespace brelwick
