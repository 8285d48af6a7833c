// The viewer's refresh reads the client's index and logs without changing a
// byte of them and without leaving any file behind, in every state the
// client may leave its index in (see client_home.h). Only the content of an
// -shm file that was already there may change.
#include <QSignalSpy>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "client_home.h"
#include "client_layouts.h"
#include "usage_app.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

// The viewer reads on a worker thread: waits until its read has been shown
// or reported.
void settle(UsageApp& app) {
  if (!app.busy()) return;
  QSignalSpy idle(&app, &UsageApp::idle);
  ASSERT_TRUE(idle.wait(120000)) << "the viewer's read did not end";
}

class ViewerReadOnly : public testing::TestWithParam<IndexStateCase> {};

TEST_P(ViewerReadOnly, RefreshLeavesTheDataHomeAndThePriceFileAsTheyWere) {
  DataHome dirs;
  ClientHome client(dirs.home(), GetParam().state);
  write_text(dirs.prices(), R"({"gpt-5.5": 3})");
  const auto home_before = snapshot_tree(dirs.home());
  const auto app_before = snapshot_tree(dirs.app_dir());

  std::vector<QString> errors;
  ViewerDialogs dialogs;
  dialogs.show_error = [&errors](QWidget*, const QString&, const QString& text) { errors.push_back(text); };
  dialogs.ask_save_path = [](QWidget*, const QString&) { return QString(); };

  QWidget root;
  UsageApp app(&root, dirs.app_dir(), dialogs);  // the first refresh
  settle(app);
  app.refresh();  // and a second one
  settle(app);
  EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
  // Every committed row was read, those still in the write-ahead log too.
  EXPECT_TRUE(app.status_text().startsWith(QStringLiteral("合计:4 个会话 / 433,000 Token")))
      << app.status_text().toStdString();

  EXPECT_EQ(snapshot_difference(home_before, snapshot_tree(dirs.home()), {"-shm"}), "");
  EXPECT_EQ(snapshot_difference(app_before, snapshot_tree(dirs.app_dir())), "");
}

INSTANTIATE_TEST_SUITE_P(IndexStates, ViewerReadOnly, testing::ValuesIn(INDEX_STATES),
                         [](const testing::TestParamInfo<IndexStateCase>& state) {
                           return std::string(state.param.name);
                         });

// Every layout of the client's files gives the viewer the tables of the
// plain layout, its status line names the index read, and nothing in the
// data home or beside it changes.
class ViewerLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(ViewerLayouts, SameTablesAsThePlainLayoutAndNothingChanged) {
  const UsageSnapshot expected = [] {
    DataHome dirs;
    LaidOutHome home(dirs.home(), Layout::plain);
    return read_snapshot(dirs.app_dir());
  }();
  ASSERT_EQ(expected.summaries.size(), 3u);

  DataHome dirs;
  LaidOutHome home(dirs.home(), GetParam().layout);
  fs::create_directories(home.outside());
  const auto home_before = snapshot_tree(dirs.home());
  const auto outside_before = snapshot_tree(home.outside());

  const UsageSnapshot snapshot = read_snapshot(dirs.app_dir());
  EXPECT_EQ(snapshot.database, home.index());
  EXPECT_EQ(snapshot.summaries, expected.summaries);
  EXPECT_EQ(snapshot.days, expected.days);
  EXPECT_EQ(snapshot.months, expected.months);

  std::vector<QString> errors;
  ViewerDialogs dialogs;
  dialogs.show_error = [&errors](QWidget*, const QString&, const QString& text) { errors.push_back(text); };
  dialogs.ask_save_path = [](QWidget*, const QString&) { return QString(); };
  QWidget root;
  UsageApp app(&root, dirs.app_dir(), dialogs);
  settle(app);
  EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_TRUE(app.status_text().contains(QStringLiteral("数据源:") + QString::fromStdString(home.index().string())))
      << app.status_text().toStdString();

  EXPECT_EQ(snapshot_difference(home_before, snapshot_tree(dirs.home())), "");
  EXPECT_EQ(snapshot_difference(outside_before, snapshot_tree(home.outside())), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ViewerLayouts, testing::ValuesIn(LAYOUTS),
                         [](const testing::TestParamInfo<LayoutCase>& layout) {
                           return std::string(layout.param.name);
                         });

}  // namespace
}  // namespace brelwick::test
