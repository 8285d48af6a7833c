// The allowance windows in words: the windows' names, their lines at a
// pinned clock in several zones, the time left and the level, and numbers
// no client should write.
#include "quota_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "fixture.h"

namespace brelwick {
namespace {

using namespace std::chrono;

sys_seconds epoch(std::int64_t s) { return sys_seconds(seconds(s)); }

TEST(QuotaText, WindowNames) {
  const std::pair<std::optional<std::int64_t>, const char*> names[] = {
      {300, "5 小时"}, {10080, "每周"},  {60, "1 小时"},   {120, "2 小时"},  {90, "90 分钟"},
      {1, "1 分钟"},   {1440, "1 天"},   {4320, "3 天"},   {43200, "30 天"}, {1500, "25 小时"},
      {std::nullopt, ""},
  };
  for (const auto& [minutes, name] : names) EXPECT_EQ(quota_window_name(minutes), name) << minutes.value_or(-1);
}

// Sets TZ for the object's lifetime; the C library rereads it in tzset.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", zone) { tzset(); }
  ~ScopedZone() { tzset(); }

 private:
  test::ScopedEnv env_;
};

TEST(QuotaText, LinesAtAPinnedClock) {
  // Written 2026-12-14 15:27:33 UTC; 5-hour window resetting at 18:00 the
  // same day, weekly one on 12-18 at 09:04.
  const std::int64_t written = 1797262053;
  const std::int64_t evening = written - 15 * 3600 - 27 * 60 - 33 + 18 * 3600;
  const std::int64_t weekly = evening + 3 * 86400 + 15 * 3600 + 4 * 60;
  QuotaSnapshot snapshot{RecordTime(seconds(written)), "2026-12-14T15:27:33Z", QuotaWindow{42.0, 300, evening},
                         QuotaWindow{17.25, 10080, weekly}};
  struct Case {
    const char* why;
    const char* zone;
    std::int64_t now;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"same day: the time alone; other days with the date", "UTC", written,
       {"5 小时额度 已用 42%  ·  18:00 重置", "每周额度 已用 17.3%  ·  12-18 09:04 重置"}},
      {"local time: in UTC+8 the 5-hour reset is past midnight", "CST-8", written,
       {"5 小时额度 已用 42%  ·  12-15 02:00 重置", "每周额度 已用 17.3%  ·  12-18 17:04 重置"}},
      {"the reset has passed: the time of the record instead", "UTC", evening,
       {"5 小时额度 已重置(上次记录 15:27)", "每周额度 已用 17.3%  ·  12-18 09:04 重置"}},
      {"a day later the record's time has its date", "UTC", evening + 86400,
       {"5 小时额度 已重置(上次记录 12-14 15:27)", "每周额度 已用 17.3%  ·  12-18 09:04 重置"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScopedZone zone(c.zone);
    EXPECT_EQ(quota_lines(snapshot, epoch(c.now)), c.lines);
  }
  ScopedZone utc("UTC");
  EXPECT_EQ(quota_bar_percent(*snapshot.primary, epoch(written)), 42.0);
  EXPECT_EQ(quota_bar_percent(*snapshot.primary, epoch(evening)), 0.0);
  EXPECT_EQ(quota_lines(std::nullopt, epoch(written)), std::vector<std::string>{"未找到额度记录"});
  // A window without a length or a reset time, and a share over the top.
  const QuotaSnapshot bare{RecordTime(seconds(written)), "", std::nullopt, QuotaWindow{120.0, std::nullopt, std::nullopt}};
  EXPECT_EQ(quota_lines(bare, epoch(written)), std::vector<std::string>{"额度 已用 超过 100%"});
  EXPECT_EQ(quota_bar_percent(*bare.secondary, epoch(written)), 100.0);
}

// The viewer's line: the time left beside the reset time, and the level
// in words from 80 % and from 95 %, the bar's share deciding it.
TEST(QuotaText, TimeLeftAndLevel) {
  ScopedZone utc("UTC");
  const std::int64_t now = 1797262053;  // 2026-12-14 15:27:33
  struct Case {
    const char* why;
    QuotaWindow window;
    QuotaLevel level;
    std::optional<std::string> left;
    std::string status;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"47 minutes, rounded up from 46:01", {18.0, 300, now + 46 * 60 + 1}, QuotaLevel::normal, "还剩 47 分钟",
       "5 小时额度 已用 18%  ·  16:13 重置(还剩 47 分钟)"},
      {"a few seconds is a minute", {79.9, 300, now + 5}, QuotaLevel::normal, "还剩 1 分钟",
       "5 小时额度 已用 79.9%  ·  15:27 重置(还剩 1 分钟)"},
      {"hours and minutes, from 80 %", {80.0, 300, now + 3 * 3600 + 5 * 60}, QuotaLevel::high, "还剩 3 小时 5 分钟",
       "5 小时额度 已用 80%  ·  18:32 重置(还剩 3 小时 5 分钟)  ·  接近上限"},
      {"whole hours", {94.9, 300, now + 2 * 3600}, QuotaLevel::high, "还剩 2 小时",
       "5 小时额度 已用 94.9%  ·  17:27 重置(还剩 2 小时)  ·  接近上限"},
      {"days and hours, from 95 %", {95.0, 10080, now + 2 * 86400 + 3 * 3600 + 59}, QuotaLevel::critical,
       "还剩 2 天 3 小时", "每周额度 已用 95%  ·  12-16 18:28 重置(还剩 2 天 3 小时)  ·  即将用尽"},
      {"whole days", {120.0, 10080, now + 5 * 86400}, QuotaLevel::critical, "还剩 5 天",
       "每周额度 已用 超过 100%  ·  12-19 15:27 重置(还剩 5 天)  ·  即将用尽"},
      {"no reset time", {99.0, 300, std::nullopt}, QuotaLevel::critical, none, "5 小时额度 已用 99%  ·  即将用尽"},
      {"reset passed: nothing used, nothing left", {99.0, 300, now}, QuotaLevel::normal, none,
       "5 小时额度 已重置(上次记录 15:27)"},
      {"a reset no calendar shows: no time left either", {50.0, 300, std::int64_t{400'000'000'000}},
       QuotaLevel::normal, "还剩 4608827 天 23 小时", "5 小时额度 已用 50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const QuotaSnapshot snapshot{RecordTime(seconds(now)), "", c.window, std::nullopt};
    EXPECT_EQ(quota_level(c.window, epoch(now)), c.level);
    EXPECT_EQ(quota_time_left_text(c.window, epoch(now)), c.left);
    EXPECT_EQ(quota_window_status(c.window, snapshot, epoch(now)), c.status);
  }
}

// Numbers no client would write still give sane texts: the share held to
// 0-100 and said in words above, a reset time shown with its year beyond a
// year from now, and left out where no four-digit year can show it.
TEST(QuotaText, HostileNumbers) {
  ScopedZone utc("UTC");
  const std::int64_t now = 1797262053;                                  // 2026-12-14 15:27:33
  const std::int64_t evening = now - 15 * 3600 - 27 * 60 - 33 + 18 * 3600;  // 18:00 that day
  const QuotaSnapshot written{RecordTime(seconds(now)), "2026-12-14T15:27:33Z", std::nullopt, std::nullopt};
  struct Case {
    const char* why;
    QuotaWindow window;
    std::int64_t recorded_at;
    const char* text;
  };
  const Case cases[] = {
      {"1e308 per cent", {1e308, 300, evening}, now, "5 小时额度 已用 超过 100%  ·  18:00 重置"},
      {"1e300 per cent", {1e300, 300, std::nullopt}, now, "5 小时额度 已用 超过 100%"},
      {"just past 100", {100.06, 300, std::nullopt}, now, "5 小时额度 已用 超过 100%"},
      {"100 after rounding", {100.04, 300, std::nullopt}, now, "5 小时额度 已用 100%"},
      {"below 0", {-1e300, 300, std::nullopt}, now, "5 小时额度 已用 0%"},
      {"reset at the largest second", {42, 300, INT64_MAX}, now, "5 小时额度 已用 42%"},
      {"reset 34,800 years away", {42, 300, now + std::int64_t{34800} * 31556952}, now, "5 小时额度 已用 42%"},
      {"reset two years away: with its year", {42, 10080, evening + 2 * 31536000}, now,
       "每周额度 已用 42%  ·  2028-12-13 18:00 重置"},
      {"reset eleven months away: month and day", {42, 10080, evening + 330 * 86400}, now,
       "每周额度 已用 42%  ·  11-09 18:00 重置"},
      {"reset passed, written long ago: the record's time with its year", {42, 300, INT64_MIN}, 1600000000,
       "5 小时额度 已重置(上次记录 2020-09-13 12:26)"},
      {"reset passed, written before year 1: unknown", {42, 300, INT64_MIN}, -62135596800 - 86400,
       "5 小时额度 已重置(上次记录 ?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QuotaSnapshot snapshot = written;
    snapshot.recorded_at = RecordTime(seconds(c.recorded_at));
    EXPECT_EQ(quota_window_text(c.window, snapshot, epoch(now)), c.text);
    const double bar = quota_bar_percent(c.window, epoch(now));
    EXPECT_GE(bar, 0.0);
    EXPECT_LE(bar, 100.0);
  }
}

}  // namespace
}  // namespace brelwick
