// The rate-limit windows in the viewer's top bar: their texts, bars and
// accessible names, on homes the real client wrote and on snapshots made
// here, at a pinned clock.
#include <QLabel>
#include <QProgressBar>

#include <set>

#include <gtest/gtest.h>

#include "captured_home.h"
#include "table_colors.h"
#include "usage_app.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

using namespace std::chrono;

class QuotaViewTest : public AppTest {
 protected:
  // The texts shown, in order, with the bars' values; empty when the box is
  // hidden. Each bar and label must carry its text as accessible name.
  std::vector<std::pair<QString, int>> shown() const {
    std::vector<std::pair<QString, int>> rows;
    if (app_->quota_box->isHidden()) return rows;
    for (int i = 0; i < 2; ++i) {
      const QLabel* label = app_->quota_labels[i];
      const QProgressBar* meter = app_->quota_bars[i];
      EXPECT_EQ(label->isHidden(), meter->isHidden());
      if (label->isHidden()) continue;
      EXPECT_EQ(label->accessibleName(), label->text());
      EXPECT_EQ(meter->accessibleName(), label->text());
      rows.emplace_back(label->text(), meter->value());
    }
    return rows;
  }

  void pin_clock(std::int64_t seconds_since_epoch) {
    app_->clock = [seconds_since_epoch] { return system_clock::time_point(seconds(seconds_since_epoch)); };
  }
};

// Captured 2026-12-14 around 15:27:33 UTC (tests run in UTC). The `plain`
// home's last response carried 44 % of the 5-hour window resetting an hour
// before, and 18 % of the week resetting 12-19 15:47:59; the `resumed`
// home's last response carried no headers.
constexpr std::int64_t CAPTURED = 1797262080;

TEST_F(QuotaViewTest, CapturedHomes) {
  write_codex_home(home_.path(), {});
  start();
  EXPECT_TRUE(shown().empty());  // no snapshot: nothing shows
  {
    CapturedHome plain("plain");
    pin_clock(CAPTURED);
    refresh();
    using Row = std::pair<QString, int>;
    EXPECT_EQ(shown(), (std::vector<Row>{{"5 小时额度 已重置(上次记录 15:27)", 0},
                                         {"每周额度 已用 18%  ·  12-19 15:47 重置(还剩 5 天)", 180}}));
    // A week earlier the 5-hour window had not reset yet.
    pin_clock(CAPTURED - 7 * 86400);
    refresh();
    EXPECT_EQ(shown(), (std::vector<Row>{{"5 小时额度 已用 44%  ·  12-14 14:27 重置(还剩 6 天 23 小时)", 440},
                                         {"每周额度 已用 18%  ·  12-19 15:47 重置(还剩 12 天)", 180}}));
  }
  CapturedHome resumed("resumed");
  refresh();
  EXPECT_TRUE(shown().empty());
}

TEST_F(QuotaViewTest, OneWindowAndTheNamesOfOthers) {
  write_codex_home(home_.path(), {});
  start();
  const sys_seconds now{seconds{CAPTURED}};
  QuotaSnapshot snapshot{RecordTime(seconds(CAPTURED - 60)), "", std::nullopt,
                         QuotaWindow{62.5, 1440, CAPTURED + 3600}};
  app_->show_quota(snapshot, now);
  using Row = std::pair<QString, int>;
  EXPECT_EQ(shown(), (std::vector<Row>{{"1 天额度 已用 62.5%  ·  16:28 重置(还剩 1 小时)", 625}}));
  snapshot.primary = QuotaWindow{100.0, 90, std::nullopt};
  app_->show_quota(snapshot, now);
  EXPECT_EQ(shown(), (std::vector<Row>{{"90 分钟额度 已用 100%  ·  即将用尽", 1000},
                                       {"1 天额度 已用 62.5%  ·  16:28 重置(还剩 1 小时)", 625}}));
  app_->show_quota(std::nullopt, now);
  EXPECT_TRUE(shown().empty());
}

// Each bar is filled in its level's colour, in a light and a dark palette,
// and the level is said in its text too.
TEST_F(QuotaViewTest, BarsColouredAndWordedByLevel) {
  write_codex_home(home_.path(), {});
  start();
  const sys_seconds now{seconds{CAPTURED}};
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  struct Case {
    double used;
    QuotaLevel level;
    const char* words;
  };
  const Case cases[] = {{79.9, QuotaLevel::normal, ""},
                        {80.0, QuotaLevel::high, "  ·  接近上限"},
                        {95.0, QuotaLevel::critical, "  ·  即将用尽"}};
  for (const QPalette& palette : {QPalette(QColor(0xf0, 0xf0, 0xf0)), dark}) {
    root_->setPalette(palette);
    std::set<QRgb> fills;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.used);
      const QuotaSnapshot snapshot{RecordTime(seconds(CAPTURED - 60)), "", QuotaWindow{c.used, 300, CAPTURED + 2820},
                                   std::nullopt};
      app_->show_quota(snapshot, now);
      const auto rows = shown();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].first, QString("5 小时额度 已用 %1%  ·  16:15 重置(还剩 47 分钟)%2")
                                   .arg(QString::number(c.used), QString::fromUtf8(c.words)));
      const QColor fill = app_->quota_bars[0]->palette().color(QPalette::Highlight);
      EXPECT_EQ(fill, quota_level_color(c.level, root_->palette()));
      fills.insert(fill.rgb());
    }
    // Three levels, three colours.
    EXPECT_EQ(fills.size(), 3u);
  }
}

}  // namespace
}  // namespace brelwick::test
