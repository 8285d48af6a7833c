// The allowance windows in words: the lines the report prints and the
// viewer shows beside its bars, from the snapshot the core read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/quota.h"

namespace brelwick {

// The window's name by its length: 300 minutes is "5 小时", 10080 "每周";
// any other length in whole days "{N} 天", else in whole hours "{N} 小时",
// else "{N} 分钟". Empty when the length is unknown.
std::string quota_window_name(std::optional<std::int64_t> window_minutes);

// The time of day, local, as "HH:MM" when it falls on the local date of
// `now`, "MM-DD HH:MM" when it lies within a year of `now`, else
// "YYYY-MM-DD HH:MM"; nothing when its year has no four-digit form.
std::optional<std::string> quota_clock_text(std::chrono::sys_seconds when, std::chrono::sys_seconds now);

// The share used, as a text shows it above 100.
inline constexpr std::string_view OVER_FULL_TEXT = "超过 100%";

// One window as a line of text, at `now`:
//   "5 小时额度 已用 42%  ·  15:30 重置"
//   "5 小时额度 已重置(上次记录 14:05)"  once resets_at has passed, with
//   the time the snapshot was written;
//   "5 小时额度 已用 42%"  without a reset time, or with one that no date can
//   show.
// The percentage has at most one decimal, none when it is whole; below 0 it
// shows as 0, above 100 as "超过 100%".
std::string quota_window_text(const QuotaWindow& window, const QuotaSnapshot& snapshot,
                              std::chrono::sys_seconds now);

// The time until the window resets, in whole minutes rounded up:
// "还剩 47 分钟", "还剩 3 小时 5 分钟", "还剩 2 天 3 小时" (a zero last part
// left out: "还剩 3 小时"); nothing without a reset time or once it has
// passed.
std::optional<std::string> quota_time_left_text(const QuotaWindow& window, std::chrono::sys_seconds now);

// The window's line as the viewer shows it: quota_window_text with the time
// left after the reset clock time, "5 小时额度 已用 82%  ·  15:30 重置(还剩 47 分钟)",
// and the level in words after it from 80 % ("  ·  接近上限") and from
// 95 % ("  ·  即将用尽").
std::string quota_window_status(const QuotaWindow& window, const QuotaSnapshot& snapshot,
                                std::chrono::sys_seconds now);

// The lines for a snapshot, primary window first; "未找到额度记录" alone
// when there is none.
inline constexpr std::string_view NO_QUOTA_TEXT = "未找到额度记录";
std::vector<std::string> quota_lines(const std::optional<QuotaSnapshot>& snapshot, std::chrono::sys_seconds now);

}  // namespace brelwick
