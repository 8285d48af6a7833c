// Desktop notifications of the rate-limit windows: once per window and
// level, again in a new window, remembered between starts; through a
// notifier that records what it was asked to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quota_notices.h"
#include "quota_text.h"
#include "usage_app.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

using namespace std::chrono;

struct Shown {
  int topic;
  QString summary;
  QString body;
  bool urgent;
};

class RecordingNotifier : public Notifier {
 public:
  explicit RecordingNotifier(std::vector<Shown>* shown) : shown_(shown) {}
  void notify(int topic, const QString& summary, const QString& body, bool urgent) override {
    shown_->push_back({topic, summary, body, urgent});
  }

 private:
  std::vector<Shown>* shown_;
};

constexpr std::int64_t NOW = 1797262080;  // 2026-12-14 15:28 UTC
constexpr std::int64_t RESET = NOW + 2820;  // 16:15, 47 minutes on

QuotaSnapshot five_hours(double used, std::int64_t resets_at = RESET) {
  return {RecordTime(seconds(NOW - 60)), "", QuotaWindow{used, 300, resets_at}, std::nullopt};
}

// One refresh after another, each with what it should say, if anything.
TEST(QuotaNotices, OncePerWindowAndLevel) {
  struct Step {
    const char* why;
    QuotaSnapshot quota;
    std::int64_t now;
    const char* summary;  // nothing said: empty
    bool urgent = false;
  };
  const Step steps[] = {
      {"below 80 %", five_hours(79.9), NOW, ""},
      {"80 % reached", five_hours(80.0), NOW, "5 小时额度接近上限"},
      {"more, same level", five_hours(90.0), NOW + 60, ""},
      {"the same again", five_hours(90.0), NOW + 120, ""},
      {"95 % reached", five_hours(95.0), NOW + 180, "5 小时额度即将用尽", true},
      {"still at 95 %", five_hours(99.0), NOW + 240, ""},
      {"a reset stated half a minute apart is the same window", five_hours(99.0, RESET + 30), NOW + 300, ""},
      {"the reset has passed: 0 % shown", five_hours(99.0), RESET + 1, ""},
      {"a new window reaches 80 % again", five_hours(85.0, RESET + 5 * 3600), RESET + 3600, "5 小时额度接近上限"},
      {"a new window at 97 % at once: one notice", five_hours(97.0, RESET + 10 * 3600), RESET + 6 * 3600,
       "5 小时额度即将用尽", true},
      {"less used in the same window", five_hours(50.0, RESET + 10 * 3600), RESET + 6 * 3600 + 60, ""},
      {"and 80 % again after it", five_hours(81.0, RESET + 10 * 3600), RESET + 6 * 3600 + 120, "5 小时额度接近上限"},
  };
  std::vector<Shown> shown;
  RecordingNotifier notifier(&shown);
  QuotaNotices notices(&notifier);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    shown.clear();
    notices.see(step.quota, sys_seconds(seconds(step.now)));
    if (*step.summary == '\0') {
      EXPECT_TRUE(shown.empty()) << shown.front().summary.toStdString();
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].topic, 0);
    EXPECT_EQ(shown[0].summary, QString::fromUtf8(step.summary));
    EXPECT_EQ(shown[0].urgent, step.urgent);
    EXPECT_EQ(shown[0].body, QString::fromStdString(quota_window_status(*step.quota.primary, step.quota,
                                                                        sys_seconds(seconds(step.now)))));
  }
}

// The weekly window is a topic of its own: its notices neither wait for
// nor silence the 5-hour window's.
TEST(QuotaNotices, EachWindowOnItsOwn) {
  std::vector<Shown> shown;
  RecordingNotifier notifier(&shown);
  QuotaNotices notices(&notifier);
  const sys_seconds now{seconds(NOW)};
  QuotaSnapshot both{RecordTime(seconds(NOW - 60)), "", QuotaWindow{85.0, 300, RESET},
                     QuotaWindow{96.0, 10080, NOW + 5 * 86400}};
  notices.see(both, now);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].topic, 0);
  EXPECT_EQ(shown[0].summary, "5 小时额度接近上限");
  EXPECT_EQ(shown[1].topic, 1);
  EXPECT_EQ(shown[1].summary, "每周额度即将用尽");
  EXPECT_EQ(shown[1].body, "每周额度 已用 96%  ·  12-19 15:28 重置(还剩 5 天)  ·  即将用尽");
  shown.clear();
  both.secondary.reset();  // a snapshot without the weekly window
  notices.see(both, now);
  both.secondary = QuotaWindow{97.0, 10080, NOW + 5 * 86400};
  notices.see(both, now);
  notices.see(std::nullopt, now);
  EXPECT_TRUE(shown.empty());
}

using QuotaNoticeAppTest = AppTest;

// The window's refreshes notify through the notifier put in, and what was
// said is remembered by the next start.
TEST_F(QuotaNoticeAppTest, RefreshesNotifyOnceAcrossStarts) {
  write_codex_home(home_.path(), {});
  std::vector<Shown> shown;
  const sys_seconds now{seconds(NOW)};
  start();
  app_->set_notifier(std::make_unique<RecordingNotifier>(&shown));
  app_->show_quota(five_hours(82.0), now);
  app_->show_quota(five_hours(83.0), now);
  app_->show_quota(five_hours(96.0), now);
  app_->show_quota(five_hours(96.0), now);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "5 小时额度接近上限");
  EXPECT_EQ(shown[1].summary, "5 小时额度即将用尽");

  app_.reset();
  root_ = std::make_unique<QWidget>();
  start();
  app_->set_notifier(std::make_unique<RecordingNotifier>(&shown));
  app_->show_quota(five_hours(97.0), now);
  EXPECT_EQ(shown.size(), 2u);
  // The next window is news.
  app_->show_quota(five_hours(81.0, RESET + 5 * 3600), sys_seconds(seconds(RESET + 60)));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].summary, "5 小时额度接近上限");
}

}  // namespace
}  // namespace brelwick::test
