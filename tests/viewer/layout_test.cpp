// What the viewer remembers between starts (window, tab, sort orders, the
// session tree's columns, the data home chosen in the window) and what it
// shows while it has nothing to show.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include "fixture.h"
#include "session_tab.h"
#include "viewer_fixture.h"
#include "viewer_settings.h"

namespace brelwick::test {
namespace {

using LayoutTest = AppTest;

TEST_F(LayoutTest, TheNextStartRestoresWindowTabSortAndColumns) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  root_->show();
  root_->setGeometry(30, 40, 600, 400);
  app_->tab_widget()->setCurrentIndex(2);
  table("project")->sort_by(6, Qt::AscendingOrder);
  table("day")->sort_by(2, Qt::DescendingOrder);
  app_->session_tab->view->header()->resizeSection(col_title, 333);
  app_->session_tab->view->sortByColumn(col_tokens, Qt::AscendingOrder);
  QApplication::processEvents();
  const QRect geometry = root_->geometry();
  app_.reset();
  root_ = std::make_unique<QWidget>();

  // The settings file is in the configuration folder this test gave Qt.
  EXPECT_TRUE(std::filesystem::exists(settings_dir_.path() / "brelwick" / "viewer.ini"));

  start();
  root_->show();
  QApplication::processEvents();
  EXPECT_EQ(root_->geometry(), geometry);
  EXPECT_EQ(app_->tab_widget()->currentIndex(), 2);
  EXPECT_EQ(table("project")->sort_column(), 6);
  EXPECT_EQ(table("project")->sort_order(), Qt::AscendingOrder);
  EXPECT_EQ(table("project")->text(1, 6), "0.00");  // gamma, the cheapest, first
  EXPECT_EQ(table("day")->sort_column(), 2);
  EXPECT_EQ(table("day")->text(1, 0), "2026-01-10");  // the most tokens
  EXPECT_EQ(app_->session_tab->view->header()->sectionSize(col_title), 333);
  EXPECT_EQ(app_->session_tab->model->sort_column(), col_tokens);
  EXPECT_EQ(app_->session_tab->model->sort_order(), Qt::AscendingOrder);
}

// The tab is remembered by its page: each tab comes back as itself, and a
// layout saved when there were five tabs (by index) opens the tab it meant,
// not the one now at that index.
TEST_F(LayoutTest, TheRememberedTabIsTheSamePage) {
  write_codex_home(home_.path(), standard_sessions());
  for (int index = 0; index < 6; ++index) {
    SCOPED_TRACE(index);
    start();
    ASSERT_EQ(app_->tab_widget()->count(), 6);
    app_->tab_widget()->setCurrentIndex(index);
    const QString page = app_->tab_widget()->currentWidget()->objectName();
    app_.reset();
    root_ = std::make_unique<QWidget>();
    start();
    EXPECT_EQ(app_->tab_widget()->currentWidget()->objectName(), page);
    app_.reset();
    root_ = std::make_unique<QWidget>();
  }
  const char* const old_pages[] = {"tab_project", "tab_day", "tab_month", "tab_session", "tab_chart"};
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(old_pages[index]);
    {
      const auto settings = viewer_settings();
      settings->remove(QStringLiteral("window/page"));
      settings->setValue(QStringLiteral("window/tab"), index);
    }
    start();
    EXPECT_EQ(app_->tab_widget()->currentWidget()->objectName(), QString::fromLatin1(old_pages[index]));
    app_.reset();
    root_ = std::make_unique<QWidget>();
  }
}

TEST_F(LayoutTest, AWindowRememberedOnALargerScreenFitsThisOne) {
  write_codex_home(home_.path(), {});
  {
    QWidget big;
    big.setGeometry(-3000, -2000, 5000, 4000);
    auto settings = viewer_settings();
    settings->setValue("window/geometry", big.saveGeometry());
  }
  start();
  root_->show();
  QApplication::processEvents();
  const QRect available = root_->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(root_->frameGeometry()))
      << root_->frameGeometry().x() << "," << root_->frameGeometry().y() << " "
      << root_->frameGeometry().width() << "x" << root_->frameGeometry().height();
}

TEST_F(LayoutTest, NoDataShowsWhereItLookedAndAChosenDataHomeIsUsedAndRemembered) {
  // CODEX_HOME points at an empty folder: nothing to show.
  start();
  ASSERT_EQ(scripted_.boxes.size(), 1u);
  auto* pages = root_->findChild<QStackedWidget*>("pages");
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->currentWidget(), app_->empty_page());
  EXPECT_TRUE(app_->empty_text()->text().contains(QString::fromStdString(database().string())));
  EXPECT_TRUE(app_->empty_text()->text().contains("数据目录…"));
  ASSERT_NE(app_->empty_page()->findChild<QPushButton*>("empty_data_home_button"), nullptr);

  // A data home chosen in the window while CODEX_HOME is set: remembered,
  // but CODEX_HOME still wins.
  TempDir chosen;
  write_codex_home(chosen.path(), standard_sessions());
  scripted_.directory_answers = {QString::fromStdString(chosen.path().string())};
  root_->findChild<QPushButton*>("data_home_button")->click();
  settle();
  ASSERT_EQ(scripted_.directory_starts.size(), 1u);
  EXPECT_EQ(scripted_.directory_starts[0], QString::fromStdString(home_.path().string()));
  EXPECT_EQ(app_->chosen_home(), chosen.path());
  EXPECT_EQ(pages->currentWidget(), app_->empty_page());
  EXPECT_EQ(scripted_.boxes.size(), 1u);  // the same failure, no second box

  // Without CODEX_HOME the chosen home is read, now and at the next start.
  {
    ScopedEnv unset("CODEX_HOME", std::nullopt);
    refresh();
    EXPECT_EQ(pages->currentWidget()->findChild<QTabWidget*>("notebook"), app_->tab_widget());
    EXPECT_TRUE(app_->status_text().startsWith("合计:1002 个会话")) << app_->status_text().toStdString();
    EXPECT_TRUE(app_->status_text().contains(QString::fromStdString((chosen.path() / "state_5.sqlite").string())));

    app_.reset();
    root_ = std::make_unique<QWidget>();
    start();
    EXPECT_EQ(app_->chosen_home(), chosen.path());
    EXPECT_TRUE(app_->status_text().startsWith("合计:1002 个会话"));
    // The empty state is gone with the first good read; cancelling the
    // folder dialog changes nothing.
    EXPECT_EQ(root_->findChild<QStackedWidget*>("pages")->currentIndex(), 0);
    root_->findChild<QPushButton*>("data_home_button")->click();
    EXPECT_EQ(app_->chosen_home(), chosen.path());
  }
}

}  // namespace
}  // namespace brelwick::test
