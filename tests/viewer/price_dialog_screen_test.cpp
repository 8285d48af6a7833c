// The price dialog on real screen sizes: this binary runs on an offscreen
// display of two screens, 1280 x 800 and 1920 x 1080 (two_screens.json).
#include "price_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>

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
                         testing::Values(QSize(1280, 800), QSize(1920, 1080)), screen_name);

}  // namespace
}  // namespace brelwick::test
