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

std::string percent_text(double percent) {
  double tenths = std::round(percent * 10.0);
  if (tenths == 0) tenths = 0;  // no "-0"
  char text[64];
  if (std::fmod(tenths, 10.0) == 0.0)
    std::snprintf(text, sizeof text, "%.0f", tenths / 10.0);
  else
    std::snprintf(text, sizeof text, "%.1f", tenths / 10.0);
  return text;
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
  if (!when) return false;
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

std::optional<QuotaSnapshot> freshest_quota(const std::vector<TailQuota>& tails) {
  QuotaChoice choice;
  for (const TailQuota& tail : tails) choice.add(tail);
  return choice.result();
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

std::string quota_clock_text(sys_seconds when, sys_seconds now) {
  const auto at = local_time(when);
  if (!at) return "?";
  std::string text = two_digits(static_cast<unsigned>(at->tm_hour)) + ":" +
                     two_digits(static_cast<unsigned>(at->tm_min));
  const auto today = local_time(now);
  if (today && today->tm_year == at->tm_year && today->tm_yday == at->tm_yday) return text;
  return two_digits(static_cast<unsigned>(at->tm_mon + 1)) + "-" +
         two_digits(static_cast<unsigned>(at->tm_mday)) + " " + text;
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
  if (quota_reset_passed(window, now))
    return text + "已重置(上次记录 " + quota_clock_text(floor<seconds>(snapshot.recorded_at), now) + ")";
  text += "已用 " + percent_text(window.used_percent) + "%";
  if (window.resets_at)
    text += "  ·  " + quota_clock_text(sys_seconds(seconds(*window.resets_at)), now) + " 重置";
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
