/*
 * Turns an instant into three local date texts and sums the day rows that fall between each of
 * them and today. `glance_days` produces the bounds and `glance_figures` takes them, comparing
 * dates as plain text.
 */
#include "counting/period_glance.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace brelwick {

namespace {

std::string day_text(const std::chrono::year_month_day& day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

}  // namespace

GlanceDays glance_days(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  // `tm_year` counts from 1900. Keeping the year within 1 to 9999 gives every text the same width,
  // which makes text order the same as date order.
  if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    throw LocalDateError(now);
  using namespace std::chrono;
  const year_month_day today{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                             day{static_cast<unsigned>(local.tm_mday)}};
  // Calendar arithmetic on the date alone: a day that is 23 or 25 hours
  // long locally is still one day here.
  const sys_days as_days{today};
  // Monday encodes as 1 and Sunday as 7. On a Wednesday, 3 - 1 takes off two days; if that
  // Wednesday is the 1st, the week starts in the previous month.
  const unsigned since_monday = weekday{as_days}.iso_encoding() - 1;
  const year_month_day monday{as_days - days{since_monday}};
  return {day_text(today), day_text(monday), day_text(today.year() / today.month() / 1)};
}

GlanceFigures glance_figures(const std::vector<TrendPoint>& days, const GlanceDays& at) {
  std::vector<TrendPoint> today, week, month;
  for (const TrendPoint& point : days) {
    if (point.period > at.today) continue;
    // The tests are independent: today's row counts in all three periods, and a week that began
    // last month has rows the month leaves out.
    if (point.period == at.today) today.push_back(point);
    if (point.period >= at.week_start) week.push_back(point);
    if (point.period >= at.month_start) month.push_back(point);
  }
  return {trend_totals(today), trend_totals(week), trend_totals(month)};
}

}  // namespace brelwick
