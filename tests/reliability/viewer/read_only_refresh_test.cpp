// The viewer's refresh reads the client's index and logs without changing a
// byte of them and without leaving any file behind, in every state the
// client may leave its index in (see client_home.h). Only the content of an
// -shm file that was already there may change.
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "client_home.h"
#include "usage_app.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

class ViewerReadOnly : public testing::TestWithParam<IndexStateCase> {};

TEST_P(ViewerReadOnly, RefreshLeavesTheDataHomeAndThePriceFileAsTheyWere) {
  ReportDirs dirs;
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
  app.refresh();                                 // and a second one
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

}  // namespace
}  // namespace brelwick::test
