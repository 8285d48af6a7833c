// The client's own word on the user's allowance: the `rate_limits` object
// that it writes beside the usage totals of a token_count line, with a
// primary window (5 hours) and a secondary one (a week). The freshest one is
// picked from the tails of the logs that the counting reads anyway, and
// shown as one line of text per window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_value.h"

namespace brelwick {

// The instant a log line was written (its top-level `timestamp`).
using RecordTime = std::chrono::sys_time<std::chrono::microseconds>;

// One window as the client wrote it.
struct QuotaWindow {
  double used_percent = 0;
  std::optional<std::int64_t> window_minutes;
  std::optional<std::int64_t> resets_at;  // whole seconds since the epoch

  friend bool operator==(const QuotaWindow&, const QuotaWindow&) = default;
};

// One `rate_limits` object with at least one usable window.
struct QuotaSnapshot {
  RecordTime recorded_at{};
  std::string recorded_at_text;  // the timestamp as the log wrote it
  std::optional<QuotaWindow> primary;
  std::optional<QuotaWindow> secondary;

  friend bool operator==(const QuotaSnapshot&, const QuotaSnapshot&) = default;
};

// What the tail of one log says: when its newest token_count line was
// written, and the newest snapshot among the token_count lines of the tail.
struct TailQuota {
  std::optional<RecordTime> newest_count;
  std::optional<QuotaSnapshot> snapshot;

  friend bool operator==(const TailQuota&, const TailQuota&) = default;
};

// A top-level `timestamp` such as 2026-12-14T15:27:33.446Z (a zone offset
// +hh:mm or -hh:mm instead of Z is taken too); nothing for anything else.
std::optional<RecordTime> parse_record_time(std::string_view text);

// What one parsed log line adds to a tail that is walked from its end,
// newest line first. Only token_count lines with a timestamp count: the
// first one seen sets newest_count; the first one with a usable
// `rate_limits` sets the snapshot. A line stamped later than
// latest_credible_record_time() counts as one without a timestamp. Returns true once nothing further back
// can change the tail (a snapshot was found).
bool note_quota_line(const JsonValue& line, TailQuota& tail);

// The snapshot of one token_count line's `rate_limits` member; nothing when
// it is missing, null or malformed, or when neither window is usable. A
// window is null, missing, or an object whose used_percent is a finite
// number; window_minutes (above 0) and resets_at, when present and not
// null, must be whole numbers, else the window is malformed and left out.
// Where resets_at is missing, a whole resets_in_seconds (older clients)
// counts from the line's time. Unknown members are ignored.
std::optional<QuotaSnapshot> quota_from_rate_limits(const JsonValue& rate_limits, RecordTime recorded_at,
                                                    std::string recorded_at_text);

// The snapshot to show, from the tails of the logs read, folded in one
// tail at a time: none when the tail with the newest token_count line holds
// no snapshot (its client stopped seeing rate-limit headers, so older
// snapshots are stale); otherwise the newest snapshot of them all.
struct QuotaChoice {
  TailQuota newest_log;      // the tail with the newest token_count line
  std::optional<QuotaSnapshot> newest_snapshot;

  void add(const TailQuota& tail);
  std::optional<QuotaSnapshot> result() const;
};

// How far ahead of this machine's clock a log line's timestamp may lie and
// still be taken as the time it was written (clocks of two machines, zones
// written wrongly); and that latest instant, now.
inline constexpr std::chrono::hours FUTURE_STAMP_TOLERANCE{24};
RecordTime latest_credible_record_time();

// Whether the window's reset time has passed at `now`.
bool quota_reset_passed(const QuotaWindow& window, std::chrono::sys_seconds now);

// The share of the window shown as used, 0 to 100: 0 once the reset has
// passed.
double quota_bar_percent(const QuotaWindow& window, std::chrono::sys_seconds now);

// How close a window is to its limit, from the share shown as used: high
// from 80 %, critical from 95 %.
enum class QuotaLevel { normal, high, critical };
QuotaLevel quota_level(const QuotaWindow& window, std::chrono::sys_seconds now);

}  // namespace brelwick
