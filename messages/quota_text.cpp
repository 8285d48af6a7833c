#include "quota_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace brelwick {

namespace {

using namespace std::chrono;

constexpr std::int64_t YEAR_SECONDS = 365 * 86400;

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
