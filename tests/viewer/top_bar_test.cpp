// The top bar at the window's widths from wide to its narrowest (at scale 2
// a window 1000 pixels wide is 500 wide to the layout): its parts never
// overlap, stay inside the bar and above the tabs, and no text is cut.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include "range_bar.h"
#include "usage_app.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

using namespace std::chrono;
using TopBarTest = AppTest;

constexpr std::int64_t NOW = 1797262080;  // 2026-12-14 15:28 UTC

TEST_F(TopBarTest, NothingOverlapsOrIsCutAtAnyWidth) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  root_->show();
  // The longest texts the bar shows: both windows with a reset and the
  // level, the custom span with its two dates, large figures.
  app_->range_bar->choose_custom(QDate(2026, 11, 29), QDate(2026, 12, 31));
  settle();
  app_->show_quota(QuotaSnapshot{RecordTime(seconds(NOW - 60)), "", QuotaWindow{86.5, 300, NOW + 2820},
                                 QuotaWindow{96.5, 10080, NOW + 2 * 86400 + 3 * 3600}},
                   sys_seconds(seconds(NOW)));
  QWidget* top = root_->findChild<QWidget*>("top_bar");
  ASSERT_NE(top, nullptr);
  const QList<QWidget*> parts = {root_->findChild<QWidget*>("heading"), root_->findChild<QWidget*>("buttons"),
                                 app_->range_bar, app_->glance_box, app_->quota_box,
                                 root_->findChild<QWidget*>("note")};
  for (QWidget* part : parts) ASSERT_NE(part, nullptr);
  QList<QLabel*> texts = {app_->glance_labels[0], app_->glance_labels[1], app_->glance_labels[2],
                          app_->quota_labels[0], app_->quota_labels[1]};

  for (const int width : {1280, 1000, 800, 640, 500}) {
    SCOPED_TRACE(width);
    root_->resize(width, 600);
    QApplication::processEvents();
    const QRect bar = top->rect();
    for (int i = 0; i < parts.size(); ++i) {
      QWidget* part = parts[i];
      SCOPED_TRACE(part->objectName().toStdString());
      ASSERT_TRUE(part->isVisible());
      EXPECT_TRUE(bar.contains(part->geometry())) << "inside the bar";
      for (int j = i + 1; j < parts.size(); ++j)
        EXPECT_FALSE(part->geometry().intersects(parts[j]->geometry())) << parts[j]->objectName().toStdString();
    }
    // The tabs begin below the bar.
    EXPECT_GE(root_->findChild<QStackedWidget*>("pages")->geometry().top(), top->geometry().bottom());
    for (QLabel* label : texts) {
      SCOPED_TRACE(label->objectName().toStdString());
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << "one whole line";
      EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry()));
    }
    auto* note = root_->findChild<QLabel*>("note");
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "every line of the note";
    for (QWidget* control : {static_cast<QWidget*>(app_->range_bar->list), static_cast<QWidget*>(app_->range_bar->first_day),
                             static_cast<QWidget*>(app_->range_bar->last_day)}) {
      EXPECT_GE(control->width(), control->minimumSizeHint().width()) << control->objectName().toStdString();
      EXPECT_TRUE(app_->range_bar->rect().contains(control->geometry()));
    }
  }
}

}  // namespace
}  // namespace brelwick::test
