// The window and its dialogs on real screen sizes: this binary runs on an
// offscreen display of three screens, 1280 x 800, 1920 x 1080 and 800 x 600
// (test_screens.json).
#include "price_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>

#include "viewer_dialogs.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

class PriceDialogScreenTest : public AppTest, public testing::WithParamInterface<QSize> {};

QScreen* screen_of_size(QSize size) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->geometry().size() == size) return screen;
  return nullptr;
}

// Inside the dialog's own area, so not cut off by it.
bool inside(QWidget* dialog, QWidget* widget) {
  const QRect area(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
  return dialog->rect().contains(area);
}

TEST_P(PriceDialogScreenTest, TwoHundredModelsScrollAndTheButtonsStayOnScreen) {
  QScreen* screen = screen_of_size(GetParam());
  ASSERT_NE(screen, nullptr) << "the test display lacks a screen of this size";
  std::string prices = "{";
  for (int i = 0; i < 200; ++i)
    prices += (i ? ", " : "") + std::string("\"model-") + std::to_string(1000 + i) + "\": 1.5";
  write_text(app_dir_ / "prices.json", prices + "}");
  write_codex_home(home_.path(), standard_sessions());
  root_->setScreen(screen);
  root_->move(screen->geometry().topLeft() + QPoint(40, 40));
  start();
  root_->show();

  root_->findChild<QPushButton*>("price_button")->click();
  PriceDialog* dialog = app_->price_dialog();
  ASSERT_NE(dialog, nullptr);
  QApplication::processEvents();
  ASSERT_EQ(dialog->entries().size(), 204u);  // and the four built-in models
  EXPECT_EQ(dialog->screen(), screen);

  const QRect available = screen->availableGeometry();
  EXPECT_TRUE(available.contains(dialog->frameGeometry()))
      << "dialog " << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height()
      << " at " << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y();
  for (const char* name : {"price_save", "price_cancel"}) {
    SCOPED_TRACE(name);
    auto* button = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(inside(dialog, button));
  }

  // The rows scroll: the last model can be brought into view and edited.
  auto* rows = dialog->findChild<QScrollArea*>("price_rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_GT(rows->verticalScrollBar()->maximum(), 0);
  QLineEdit* last = dialog->entries().back().second;
  rows->ensureWidgetVisible(last);
  QApplication::processEvents();
  const QRect shown(last->mapTo(rows->viewport(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(rows->viewport()->rect().contains(shown));
  EXPECT_TRUE(inside(dialog, rows));
}

std::string screen_name(const testing::TestParamInfo<QSize>& param) {
  return std::to_string(param.param.width()) + "x" + std::to_string(param.param.height());
}

INSTANTIATE_TEST_SUITE_P(Screens, PriceDialogScreenTest,
                         testing::Values(QSize(1280, 800), QSize(1920, 1080), QSize(800, 600)), screen_name);

class WindowScreenTest : public AppTest, public testing::WithParamInterface<QSize> {};

// The window opens within 90 % of its screen, at 1180 x 660 where that fits,
// every column of the project table within reach; a dialog too large for the
// screen is cut to it and placed on the owner's screen, even with the owner
// pushed past the screen's corner.
TEST_P(WindowScreenTest, TheWindowAndADialogFitTheScreen) {
  QScreen* screen = screen_of_size(GetParam());
  ASSERT_NE(screen, nullptr);
  write_codex_home(home_.path(), standard_sessions());
  root_->setScreen(screen);
  start();
  root_->show();
  QApplication::processEvents();
  const QRect available = screen->availableGeometry();
  EXPECT_EQ(root_->screen(), screen);
  EXPECT_EQ(root_->size(), QSize(1180, 660).boundedTo(available.size() * 9 / 10));
  EXPECT_TRUE(available.contains(root_->frameGeometry()));
  // Every column: on the screen, or a sideways scroll away.
  WrapTable* projects = table("project");
  const int shown = projects->scroll_area()->viewport()->width();
  const int columns = projects->column_left(projects->column_count());
  EXPECT_GE(shown + projects->horizontal_scroll_bar()->maximum(), columns);
  auto* status = root_->findChild<QWidget*>("status_line");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(root_->rect().contains(QRect(status->mapTo(root_.get(), QPoint(0, 0)), status->size())));

  root_->move(available.right() - 100, available.bottom() - 100);
  QDialog dialog(root_.get());
  dialog.setMinimumSize(0, 0);
  dialog.resize(5000, 4000);
  fit_on_screen(&dialog, root_.get());
  dialog.show();
  QApplication::processEvents();
  // The screen the owner is on now (mostly), which may be the next one.
  EXPECT_TRUE(root_->screen()->availableGeometry().contains(dialog.frameGeometry()))
      << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " "
      << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height();
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowScreenTest,
                         testing::Values(QSize(1280, 800), QSize(1920, 1080), QSize(800, 600)), screen_name);

}  // namespace
}  // namespace brelwick::test
