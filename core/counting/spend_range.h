// What a read of every session gives within a span of local calendar days:
// the spend of each session inside the span, as a read with the span's
// first day as its cut-off counts it, so that a front end can read once and
// show any span.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "counting/aggregation.h"
#include "counting/usage_read.h"

namespace brelwick {

// Local calendar days from `first` to `last`, both included; an end that is
// not set is open. The default is every day.
struct DayRange {
  std::optional<std::chrono::year_month_day> first;
  std::optional<std::chrono::year_month_day> last;

  bool all() const { return !first && !last; }
  bool contains(std::chrono::year_month_day day) const {
    return (!first || day >= *first) && (!last || day <= *last);
  }
  friend bool operator==(const DayRange&, const DayRange&) = default;
};

// The local calendar day of an instant (seconds since the epoch), as the
// trends name their periods. Raises LocalDateError when it has none with a
// four-digit year.
std::chrono::year_month_day local_date(std::int64_t seconds);

// The spans a user picks by name, as of the local day `today`.
//   today:      today on;
//   last_7/30:  from the day the report's --days 7 or 30 starts in, that is
//               7 or 30 calendar days before today, on;
//   this_month: from the 1st of today's month on;
//   all:        every day.
// The named spans have no end, as --days has none: spend stamped after
// today (a clock set back) is in them.
enum class RangePreset { today, last_7, last_30, this_month, all };
DayRange preset_range(RangePreset preset, std::chrono::year_month_day today);

// The sessions of a read of every session as a read of the days of `range`
// gives them: a session created within the range keeps its shares within
// it, what it spent after the range's end taken off its own tokens; one
// created outside it brings only its shares within the range, is not
// counted as a session (counted false) and is left out when it has none.
// A day is a share's by its spent_at, the rest of a session's by its
// created_at; both in the local calendar. Raises LocalDateError as
// build_trend does.
std::vector<SessionSpend> spend_in_range(const std::vector<SessionSpend>& sessions, const DayRange& range);

// A read of every session turned into the read of `range`: its sessions
// narrowed by spend_in_range, and the summaries, trends and totals made
// again from them with `prices` (those the read was counted with). The
// database, the quota and the fork and path figures stay as read.
void narrow_to_range(UsageRead& read, const PriceTable& prices, const DayRange& range, bool include_zero = false);

}  // namespace brelwick
