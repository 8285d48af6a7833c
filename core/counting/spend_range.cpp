/*
 * Cuts session spend down to a range of local calendar days and rebuilds the figures drawn from
 * it. A preset becomes a day range, each share of a session's spend is placed by the local date it
 * was spent on, and sessions are kept whole, reduced or turned into uncounted entries. The
 * narrowed list then feeds the trends, the project summaries and, through those, the totals.
 */
#include "counting/spend_range.h"

#include <algorithm>
#include <ctime>

#include "formats/number_format.h"

namespace brelwick {

// The day depends on the process's time zone, so the same second can fall on different dates on
// two machines. A failed conversion or a year outside 1 to 9999 throws instead of giving a date.
std::chrono::year_month_day local_date(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    throw LocalDateError(seconds);
  using namespace std::chrono;
  return year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
         day{static_cast<unsigned>(local.tm_mday)};
}

DayRange preset_range(RangePreset preset, std::chrono::year_month_day today) {
  using namespace std::chrono;
  // Calendar arithmetic on the date alone: a local day of 23 or 25 hours is
  // still one day.
  const auto back = [&](int count) { return year_month_day{sys_days(today) - days{count}}; };
  switch (preset) {
    case RangePreset::today:
      return {today, std::nullopt};
    case RangePreset::last_7:
      return {back(7), std::nullopt};
    case RangePreset::last_30:
      return {back(30), std::nullopt};
    case RangePreset::this_month:
      return {today.year() / today.month() / 1, std::nullopt};
    case RangePreset::all:
      break;
  }
  return {};
}

namespace {

// Stops at zero: 5 less 8 gives 0, so shares that add up to more than the session's own figure
// cannot make it negative.
std::int64_t less_at_most(std::int64_t a, std::int64_t b) { return std::max<std::int64_t>(0, subtract_counts(a, b)); }

}  // namespace

std::vector<SessionSpend> spend_in_range(const std::vector<SessionSpend>& sessions, const DayRange& range) {
  if (range.all()) return sessions;
  std::vector<SessionSpend> kept;
  std::vector<SpendShare> inside;
  for (const SessionSpend& session : sessions) {
    // A counted session with no creation time is placed on the local day of second 0. An uncounted
    // one never has its creation date worked out.
    const bool home_inside = session.counted && range.contains(local_date(session.row.created_at.value_or(0)));
    inside.clear();
    std::int64_t left_out = 0;
    UsageDetail left_out_split;
    bool all_inside = true;
    for (const SpendShare& share : session.shares) {
      if (range.contains(local_date(share.spent_at))) {
        inside.push_back(share);
        continue;
      }
      all_inside = false;
      left_out = add_counts(left_out, share.tokens);
      if (share.split) {
        left_out_split.input = add_counts(left_out_split.input, share.split->input);
        left_out_split.cached_input = add_counts(left_out_split.cached_input, share.split->cached_input);
        left_out_split.output = add_counts(left_out_split.output, share.split->output);
      }
    }
    if (home_inside) {
      if (all_inside) {
        kept.push_back(session);
        continue;
      }
      // What was spent after the range's end is no longer part of the
      // session; what it spent where it is counted stays as it was.
      SessionSpend& narrowed = kept.emplace_back(session);
      narrowed.shares = inside;
      // Subtracts what fell outside instead of summing what is inside, so tokens that no share
      // covers stay with the session: 100 tokens with shares of 60 inside and 30 outside leave 70,
      // not 60.
      narrowed.tokens = less_at_most(narrowed.tokens, left_out);
      if (narrowed.split) {
        narrowed.split->input = less_at_most(narrowed.split->input, left_out_split.input);
        narrowed.split->cached_input = less_at_most(narrowed.split->cached_input, left_out_split.cached_input);
        narrowed.split->output = less_at_most(narrowed.split->output, left_out_split.output);
      }
      continue;
    }
    // Counted on a day outside the range: only its spend inside it comes,
    // without the session.
    if (inside.empty()) continue;
    std::int64_t tokens = 0;
    UsageDetail split;
    for (const SpendShare& share : inside) {
      tokens = add_counts(tokens, share.tokens);
      if (share.split) {
        split.input = add_counts(split.input, share.split->input);
        split.cached_input = add_counts(split.cached_input, share.split->cached_input);
        split.output = add_counts(split.output, share.split->output);
      }
    }
    if (tokens == 0) continue;
    SessionSpend& narrowed = kept.emplace_back(session);
    narrowed.counted = false;
    narrowed.tokens = tokens;
    narrowed.split = split;
    narrowed.shares = inside;
  }
  return kept;
}

// The sessions must be narrowed first, as everything after is built from them, and the totals come
// last because they are summed from the new summaries. The full list is overwritten, so a wider
// range later needs a fresh or saved read.
void narrow_to_range(UsageRead& read, const PriceTable& prices, const DayRange& range, bool include_zero) {
  if (range.all()) return;
  read.sessions = spend_in_range(read.sessions, range);
  read.days = build_trend(read.sessions, prices, TrendUnit::day, include_zero);
  read.months = build_trend(read.sessions, prices, TrendUnit::month, include_zero);
  read.summaries = build_project_summary(read.sessions, prices, include_zero);
  read.totals = summary_totals(read.summaries);
}

}  // namespace brelwick
