/*
 * Turns parsed log lines into the one quota snapshot to show, and grades its windows for display.
 * note_quota_line dates a line and has quota_from_rate_limits build the windows; QuotaChoice then
 * folds the tails of the logs together. Lines must arrive newest first, because the first hit
 * wins, while the order of tails matters only between equal times. Malformed input gives an empty
 * result or false.
 */
#include "client/quota.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace brelwick {

namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_null(const JsonValue* value) { return value == nullptr || value->kind == JsonValue::Kind::null; }

// A member that may be missing or null, and otherwise must be a whole
// number. False when it is present and something else.
bool optional_whole(const JsonValue& object, std::string_view name, std::optional<std::int64_t>& out) {
  const JsonValue* member = object.find_last(name);
  if (is_null(member)) return true;
  out = json_integer(*member);
  return out.has_value();
}

// An unusable required or optional member discards the whole window, not just that member. An
// absent window_minutes or resets_at stays unset and the window is kept.
std::optional<QuotaWindow> window_from(const JsonValue* value, RecordTime recorded_at) {
  if (is_null(value) || !value->is_object()) return std::nullopt;
  const JsonValue* used = value->find_last("used_percent");
  if (used == nullptr) return std::nullopt;
  const auto percent = json_number(*used);
  if (!percent || !std::isfinite(*percent)) return std::nullopt;
  QuotaWindow window;
  window.used_percent = *percent;
  if (!optional_whole(*value, "window_minutes", window.window_minutes)) return std::nullopt;
  if (window.window_minutes && *window.window_minutes <= 0) return std::nullopt;
  if (!optional_whole(*value, "resets_at", window.resets_at)) return std::nullopt;
  // The relative form is used only without an absolute reset time. The record time is floored to
  // whole seconds first: recorded at 1000.7 with 300 seconds to go gives 1300. A negative or huge
  // count leaves the reset unset but keeps the window, and the upper bound also keeps the sum from
  // overflowing.
  if (!window.resets_at) {
    std::optional<std::int64_t> in_seconds;
    if (!optional_whole(*value, "resets_in_seconds", in_seconds)) return std::nullopt;
    // Far beyond any window's length it is no reset time.
    if (in_seconds && *in_seconds >= 0 && *in_seconds < std::int64_t{1} << 40)
      window.resets_at = floor<seconds>(recorded_at).time_since_epoch().count() + *in_seconds;
  }
  return window;
}

}  // namespace

std::optional<RecordTime> parse_record_time(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)
  const auto year_v = digits(text, 0, 4), month_v = digits(text, 5, 2), day_v = digits(text, 8, 2);
  const auto hour_v = digits(text, 11, 2), minute_v = digits(text, 14, 2), second_v = digits(text, 17, 2);
  if (!year_v || !month_v || !day_v || !hour_v || !minute_v || !second_v) return std::nullopt;
  // The seconds were read at 17 and 18, so the text has at least 19 characters and these fixed
  // positions exist.
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const year_month_day date{year{*year_v}, month{static_cast<unsigned>(*month_v)},
                            day{static_cast<unsigned>(*day_v)}};
  // Second 60 is let through for leap seconds; the sum at the end carries it into the next minute.
  // ok() turns down dates such as 30 February.
  if (!date.ok() || *hour_v > 23 || *minute_v > 59 || *second_v > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the sixth are checked but dropped, so the value cannot overflow. Shorter
      // fractions are padded below: .446 gives 446, then 446000 microseconds.
      if (count < 6) micros = micros * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 6; ++i) micros *= 10;
  }
  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    // om was read up to pos + 5, so the colon's position is inside the text once both numbers are
    // there.
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    // A time without a zone is refused, since its instant would be ambiguous.
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 15:27 at +02:00 is 13:27.
  return RecordTime(sys_days(date)) + hours{*hour_v} + minutes{*minute_v} + seconds{*second_v} +
         microseconds{micros} - offset;
}

std::optional<QuotaSnapshot> quota_from_rate_limits(const JsonValue& rate_limits, RecordTime recorded_at,
                                                    std::string recorded_at_text) {
  if (!rate_limits.is_object()) return std::nullopt;
  QuotaSnapshot snapshot;
  snapshot.recorded_at = recorded_at;
  snapshot.recorded_at_text = std::move(recorded_at_text);
  snapshot.primary = window_from(rate_limits.find_last("primary"), recorded_at);
  snapshot.secondary = window_from(rate_limits.find_last("secondary"), recorded_at);
  // One usable window is enough; the other stays empty.
  if (!snapshot.primary && !snapshot.secondary) return std::nullopt;
  return snapshot;
}

bool note_quota_line(const JsonValue& line, TailQuota& tail) {
  // Lines come newest first, so a snapshot already held is newer than anything this line could
  // give.
  if (tail.snapshot) return true;
  if (!line.is_object()) return false;
  const JsonValue* payload = line.find_last("payload");
  if (payload == nullptr || !payload->is_object()) return false;
  const JsonValue* type = payload->find_last("type");
  if (type == nullptr || type->kind != JsonValue::Kind::string || type->text != "token_count") return false;
  const JsonValue* stamp = line.find_last("timestamp");
  if (stamp == nullptr || stamp->kind != JsonValue::Kind::string) return false;
  const auto when = parse_record_time(stamp->text);
  // A line stamped further ahead than any clock could be wrong by was not
  // written now: it neither dates the tail nor gives its windows.
  if (!when || *when > latest_credible_record_time()) return false;
  // Set even when this line has no usable rate_limits. The walk then goes on, and the snapshot
  // found may be older than newest_count.
  if (!tail.newest_count) tail.newest_count = when;
  if (const JsonValue* rate_limits = payload->find_last("rate_limits"); rate_limits != nullptr)
    tail.snapshot = quota_from_rate_limits(*rate_limits, *when, stamp->text);
  return tail.snapshot.has_value();
}

void QuotaChoice::add(const TailQuota& tail) {
  // The whole tail is copied, with its snapshot or the lack of one, because result() tests exactly
  // that. On equal times the tail added first stays.
  if (tail.newest_count && (!newest_log.newest_count || *tail.newest_count > *newest_log.newest_count))
    newest_log = tail;
  if (tail.snapshot && (!newest_snapshot || tail.snapshot->recorded_at > newest_snapshot->recorded_at))
    newest_snapshot = tail.snapshot;
}

std::optional<QuotaSnapshot> QuotaChoice::result() const {
  // With a 12:00 tail without a snapshot and an 11:00 tail with one, nothing is returned, although
  // newest_snapshot is set.
  if (!newest_log.snapshot) return std::nullopt;
  return newest_snapshot;
}

RecordTime latest_credible_record_time() {
  // The system clock may tick finer than RecordTime, which holds microseconds.
  return floor<microseconds>(system_clock::now()) + FUTURE_STAMP_TOLERANCE;
}

bool quota_reset_passed(const QuotaWindow& window, sys_seconds now) {
  // A window without a reset time never counts as passed; one that resets exactly at now does.
  return window.resets_at && *window.resets_at <= now.time_since_epoch().count();
}

double quota_bar_percent(const QuotaWindow& window, sys_seconds now) {
  if (quota_reset_passed(window, now)) return 0;
  // The client's figure may lie outside the range: 104 is shown as 100.
  return std::clamp(window.used_percent, 0.0, 100.0);
}

// Works on the share after reset and clamping, so a window at 97 whose reset has passed is normal,
// not critical.
QuotaLevel quota_level(const QuotaWindow& window, sys_seconds now) {
  const double used = quota_bar_percent(window, now);
  if (used >= 95.0) return QuotaLevel::critical;
  if (used >= 80.0) return QuotaLevel::high;
  return QuotaLevel::normal;
}

}  // namespace brelwick
