// Today's, this week's and this month's spend, added up from the day trend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "counting/aggregation.h"

namespace brelwick {

// The local calendar days that bound the three periods, as the day trend
// names its periods ("%Y-%m-%d"): weeks start on Monday, months on the 1st.
struct GlanceDays {
  std::string today;
  std::string week_start;
  std::string month_start;

  friend bool operator==(const GlanceDays&, const GlanceDays&) = default;
};

// The days of the local calendar at `now` (seconds since the epoch). Raises
// LocalDateError when `now` has no local date with a four-digit year.
GlanceDays glance_days(std::int64_t now);

struct GlanceFigures {
  UsageTotals today;
  UsageTotals week;   // from Monday to today
  UsageTotals month;  // from the 1st to today

  friend bool operator==(const GlanceFigures&, const GlanceFigures&) = default;
};

// The day rows from each period's first day up to today, added up as the
// day tab's totals row adds its rows; a row after today (a clock set back)
// is in none.
GlanceFigures glance_figures(const std::vector<TrendPoint>& days, const GlanceDays& at);

}  // namespace brelwick
