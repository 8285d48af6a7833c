#include "client/quota.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace brelwick {

namespace {

using namespace std::chrono;

constexpr std::int64_t YEAR_SECONDS = 365 * 86400;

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
  if (!window.resets_at) {
    std::optional<std::int64_t> in_seconds;
    if (!optional_whole(*value, "resets_in_seconds", in_seconds)) return std::nullopt;
    // Far beyond any window's length it is no reset time.
    if (in_seconds && *in_seconds >= 0 && *in_seconds < std::int64_t{1} << 40)
      window.resets_at = floor<seconds>(recorded_at).time_since_epoch().count() + *in_seconds;
  }
  return window;
}

std::string two_digits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

std::optional<std::tm> local_time(sys_seconds when) {
  const std::time_t t = static_cast<std::time_t>(when.time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local;
}

// The share as shown: at most one decimal, none when it is whole, and held
// to 0-100; a share past 100 (the client went over, or wrote nonsense) is
// said in words rather than printed as a number of any length.
std::string percent_text(double percent) {
  if (std::isnan(percent) || percent < 0) percent = 0;
  double tenths = std::round(std::min(percent, 1000.0) * 10.0);
  if (tenths > 1000.0) return std::string(OVER_FULL_TEXT);
  if (tenths == 0) tenths = 0;  // no "-0"
  char text[64];
  if (std::fmod(tenths, 10.0) == 0.0)
    std::snprintf(text, sizeof text, "%.0f", tenths / 10.0);
  else
    std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
  return std::string(text) + "%";
}

// A local date and time as the text shows it; nothing for an instant whose
// local year the C library cannot give or that has more than four digits.
std::optional<std::tm> shown_local_time(sys_seconds when) {
  // Beyond these the year needs more than four digits anywhere on Earth.
  constexpr std::int64_t FIRST = -62135596800 + 2 * 86400;  // 0001-01-03
  constexpr std::int64_t LAST = 253402300799 - 2 * 86400;   // 9999-12-29
  const std::int64_t s = when.time_since_epoch().count();
  if (s < FIRST || s > LAST) return std::nullopt;
  return local_time(when);
}

}  // namespace

std::optional<RecordTime> parse_record_time(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)
  const auto year_v = digits(text, 0, 4), month_v = digits(text, 5, 2), day_v = digits(text, 8, 2);
  const auto hour_v = digits(text, 11, 2), minute_v = digits(text, 14, 2), second_v = digits(text, 17, 2);
  if (!year_v || !month_v || !day_v || !hour_v || !minute_v || !second_v) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const year_month_day date{year{*year_v}, month{static_cast<unsigned>(*month_v)},
                            day{static_cast<unsigned>(*day_v)}};
  if (!date.ok() || *hour_v > 23 || *minute_v > 59 || *second_v > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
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
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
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
  if (!snapshot.primary && !snapshot.secondary) return std::nullopt;
  return snapshot;
}

bool note_quota_line(const JsonValue& line, TailQuota& tail) {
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
  if (!tail.newest_count) tail.newest_count = when;
  if (const JsonValue* rate_limits = payload->find_last("rate_limits"); rate_limits != nullptr)
    tail.snapshot = quota_from_rate_limits(*rate_limits, *when, stamp->text);
  return tail.snapshot.has_value();
}

void QuotaChoice::add(const TailQuota& tail) {
  if (tail.newest_count && (!newest_log.newest_count || *tail.newest_count > *newest_log.newest_count))
    newest_log = tail;
  if (tail.snapshot && (!newest_snapshot || tail.snapshot->recorded_at > newest_snapshot->recorded_at))
    newest_snapshot = tail.snapshot;
}

std::optional<QuotaSnapshot> QuotaChoice::result() const {
  if (!newest_log.snapshot) return std::nullopt;
  return newest_snapshot;
}

std::string quota_window_name(std::optional<std::int64_t> window_minutes) {
  if (!window_minutes || *window_minutes <= 0) return {};
  const std::int64_t m = *window_minutes;
  if (m == 300) return "5 小时";
  if (m == 7 * 24 * 60) return "每周";
  if (m % (24 * 60) == 0) return std::to_string(m / (24 * 60)) + " 天";
  if (m % 60 == 0) return std::to_string(m / 60) + " 小时";
  return std::to_string(m) + " 分钟";
}

std::optional<std::string> quota_clock_text(sys_seconds when, sys_seconds now) {
  const auto at = shown_local_time(when);
  if (!at) return std::nullopt;
  std::string text = two_digits(static_cast<unsigned>(at->tm_hour)) + ":" +
                     two_digits(static_cast<unsigned>(at->tm_min));
  const auto today = local_time(now);
  if (today && today->tm_year == at->tm_year && today->tm_yday == at->tm_yday) return text;
  text = two_digits(static_cast<unsigned>(at->tm_mon + 1)) + "-" + two_digits(static_cast<unsigned>(at->tm_mday)) +
         " " + text;
  // Within a year of now the month and day say which one; further away the
  // year is needed.
  const std::int64_t apart = when.time_since_epoch().count() - now.time_since_epoch().count();
  if (apart > YEAR_SECONDS || apart < -YEAR_SECONDS) {
    char year[16];
    std::snprintf(year, sizeof year, "%04d", at->tm_year + 1900);
    text = std::string(year) + "-" + text;
  }
  return text;
}

RecordTime latest_credible_record_time() {
  return floor<microseconds>(system_clock::now()) + FUTURE_STAMP_TOLERANCE;
}

bool quota_reset_passed(const QuotaWindow& window, sys_seconds now) {
  return window.resets_at && *window.resets_at <= now.time_since_epoch().count();
}

double quota_bar_percent(const QuotaWindow& window, sys_seconds now) {
  if (quota_reset_passed(window, now)) return 0;
  return std::clamp(window.used_percent, 0.0, 100.0);
}

std::string quota_window_text(const QuotaWindow& window, const QuotaSnapshot& snapshot, sys_seconds now) {
  std::string text = quota_window_name(window.window_minutes) + "额度 ";
  if (quota_reset_passed(window, now)) {
    const auto written = quota_clock_text(floor<seconds>(snapshot.recorded_at), now);
    return text + "已重置(上次记录 " + written.value_or("?") + ")";
  }
  text += "已用 " + percent_text(window.used_percent);
  // A reset time no calendar can show is as good as none.
  if (window.resets_at)
    if (const auto reset = quota_clock_text(sys_seconds(seconds(*window.resets_at)), now))
      text += "  ·  " + *reset + " 重置";
  return text;
}

QuotaLevel quota_level(const QuotaWindow& window, sys_seconds now) {
  const double used = quota_bar_percent(window, now);
  if (used >= 95.0) return QuotaLevel::critical;
  if (used >= 80.0) return QuotaLevel::high;
  return QuotaLevel::normal;
}

std::optional<std::string> quota_time_left_text(const QuotaWindow& window, sys_seconds now) {
  if (!window.resets_at || quota_reset_passed(window, now)) return std::nullopt;
  const std::int64_t seconds_left = *window.resets_at - now.time_since_epoch().count();
  const std::int64_t minutes = seconds_left / 60 + (seconds_left % 60 != 0 ? 1 : 0);
  const std::int64_t days = minutes / (24 * 60), hours = minutes / 60 % 24, rest = minutes % 60;
  std::string text = "还剩 ";
  if (days > 0) {
    text += std::to_string(days) + " 天";
    if (hours > 0) text += " " + std::to_string(hours) + " 小时";
  } else if (hours > 0) {
    text += std::to_string(hours) + " 小时";
    if (rest > 0) text += " " + std::to_string(rest) + " 分钟";
  } else {
    text += std::to_string(rest) + " 分钟";
  }
  return text;
}

std::string quota_window_status(const QuotaWindow& window, const QuotaSnapshot& snapshot, sys_seconds now) {
  std::string text = quota_window_text(window, snapshot, now);
  // Only beside a reset time the line shows.
  if (const auto left = quota_time_left_text(window, now); left && text.ends_with(" 重置"))
    text += "(" + *left + ")";
  switch (quota_level(window, now)) {
    case QuotaLevel::critical:
      return text + "  ·  即将用尽";
    case QuotaLevel::high:
      return text + "  ·  接近上限";
    case QuotaLevel::normal:
      break;
  }
  return text;
}

std::vector<std::string> quota_lines(const std::optional<QuotaSnapshot>& snapshot, sys_seconds now) {
  if (!snapshot) return {std::string(NO_QUOTA_TEXT)};
  std::vector<std::string> lines;
  for (const auto* window : {&snapshot->primary, &snapshot->secondary})
    if (*window) lines.push_back(quota_window_text(**window, *snapshot, now));
  return lines;
}

}  // namespace brelwick
