#include "tab_export.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

using TabExportTest = AppTest;

const std::string BOM = "\xEF\xBB\xBF";

void click_export(QWidget* root) { root->findChild<QPushButton*>("export_button")->click(); }

TEST_F(TabExportTest, EachTabSavesItsExportCopy) {
  std::vector<FakeSession> sessions = standard_sessions();
  sessions[1].cwd = "/work/a,b \"q\"";  // needs quoting, inner quotes doubled
  write_codex_home(home_.path(), sessions);
  start();
  const std::string alpha_detail = std::get<std::string>(app_->export_rows(TabKey::project)[0][7]);

  struct Case {
    int tab;
    const char* proposed;
    std::string content;
  };
  const Case cases[] = {
      {0, "项目用量.csv",
       BOM + "项目,会话数,总Token,缓存命中,未命中输入,输出,估算费用(元),模型明细\r\n"
             "/work/alpha,1,5000000,3000000,1000000,1000000,12.5," + alpha_detail + "\r\n"
             "\"/work/a,b \"\"q\"\"\",1,1000000,0,0,0,2.0,gpt-5.4 1.00M 2.00元\r\n"
             "/work/gamma,1000,1000,0,0,0,0.0,gpt-5.4 0.00M 0.00元\r\n"},
      {1, "按天趋势.csv",
       BOM + "日期,会话数,Token,估算费用(元)\r\n2026-01-10,1,5000000,12.5\r\n"
             "2026-01-11,1,1000000,2.0\r\n2026-02-03,1000,1000,0.0\r\n"},
      {2, "按月趋势.csv",
       BOM + "月份,会话数,Token,估算费用(元)\r\n2026-01,2,6000000,14.5\r\n2026-02,1000,1000,0.0\r\n"},
      {3, "按模型.csv",
       BOM + "模型,会话数,总Token,缓存命中,未命中输入,输出,缓存命中率(%),估算费用(元),费用占比(%),计价\r\n"
             "gpt-5.5,1,5000000,3000000,1000000,1000000,75.0,12.5,86.2,\r\n"
             "gpt-5.4,1001,1001000,0,0,0,,2.0,13.8,\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    root_->findChild<QTabWidget*>("notebook")->setCurrentIndex(c.tab);
    const std::filesystem::path target = app_dir_ / ("tab" + std::to_string(c.tab) + ".csv");
    scripted_.save_answers = {QString::fromStdString(target.string())};
    click_export(root_.get());
    EXPECT_EQ(scripted_.proposed_names.back(), QString::fromUtf8(c.proposed));
    EXPECT_EQ(read_text(target), c.content);
    EXPECT_EQ(app_->status_text(), "已导出:" + QString::fromStdString(target.string()));
  }
  EXPECT_TRUE(scripted_.boxes.empty());
}

// The model tab: a row per model by cost, its totals row last, and a model
// without a price marked as such, with no share of the cost.
TEST_F(TabExportTest, ModelTabShowsEachModelAndMarksTheUnpriced) {
  std::vector<FakeSession> sessions = standard_sessions();
  sessions.push_back({"m1", "/work/alpha", "mystery", 300, 1768046400, std::nullopt});
  write_codex_home(home_.path(), sessions);
  start();
  EXPECT_EQ(row_texts("model", 0), QStringList({"模型", "会话", "Token", "命中", "未命中", "输出", "命中率",
                                                "费用(元)", "占比", "计价"}));
  EXPECT_EQ(row_texts("model", 1), QStringList({"gpt-5.5", "1", "5,000,000", "3,000,000", "1,000,000",
                                                "1,000,000", "75.0%", "12.50", "86.2%", ""}));
  EXPECT_EQ(row_texts("model", 2),
            QStringList({"gpt-5.4", "1001", "1,001,000", "0", "0", "0", "-", "2.00", "13.8%", ""}));
  EXPECT_EQ(row_texts("model", 3),
            QStringList({"mystery", "1", "300", "0", "0", "0", "-", "0.00", "-", "[!] 未计价"}));
  EXPECT_EQ(row_texts("model", 4), QStringList({"合计", "1003", "6,001,300", "3,000,000", "1,000,000",
                                                "1,000,000", "75.0%", "14.50", "100.0%", ""}));
  // The totals row stays last when the rows are sorted the other way.
  table("model")->sort_by(7, Qt::AscendingOrder);
  EXPECT_EQ(row_texts("model", 1)[0], "mystery");
  EXPECT_EQ(row_texts("model", 4)[0], "合计");
}

// A folder path of a million characters and a model name of half a million:
// the window comes up at once, showing them cut short, and the file holds
// them whole.
TEST_F(TabExportTest, HugeTextsShowCutAndExportWhole) {
  const std::string path = "/" + std::string(999'999, 'p');
  const std::string model(500'000, 'm');
  write_codex_home(home_.path(),
                   {{"h1", path, model, 1'000'000, 1768046400, std::nullopt}});
  QElapsedTimer clock;
  clock.start();
  start();
  root_->show();
  QApplication::processEvents();
  EXPECT_LT(clock.elapsed(), 10'000);
  ASSERT_TRUE(scripted_.boxes.empty());

  WrapTable* projects = table("project");
  ASSERT_EQ(projects->row_count(), 2);
  for (int col : {0, 7}) {
    SCOPED_TRACE(col);
    WrapCell* cell = projects->cell_at(1, col);
    ASSERT_NE(cell, nullptr);
    EXPECT_GT(cell->text().size(), 400'000);
    EXPECT_EQ(cell->shown_text().size(), CELL_SHOWN_CHARS);
  }

  const std::filesystem::path target = app_dir_ / "huge.csv";
  scripted_.save_answers = {QString::fromStdString(target.string())};
  click_export(root_.get());
  const std::string written = read_text(target);
  EXPECT_NE(written.find("\r\n" + path + ",1,1000000,"), std::string::npos);
  EXPECT_NE(written.find(model), std::string::npos);
}

TEST_F(TabExportTest, CancelWritesNothingAndKeepsTheStatus) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  const QString status = app_->status_text();
  const auto before = snapshot_tree(app_dir_.path());
  scripted_.save_answers = {QString()};
  click_export(root_.get());
  EXPECT_EQ(scripted_.proposed_names.size(), 1u);
  EXPECT_EQ(app_->status_text(), status);
  EXPECT_EQ(snapshot_tree(app_dir_.path()), before);
  EXPECT_TRUE(scripted_.boxes.empty());
}

TEST_F(TabExportTest, WriteFailureShowsTheBoxAndKeepsTheStatus) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  const QString status = app_->status_text();
  const std::filesystem::path target = app_dir_ / "no-such-dir" / "out.csv";
  scripted_.save_answers = {QString::fromStdString(target.string())};
  click_export(root_.get());
  ASSERT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(scripted_.boxes[0].owner, root_.get());
  EXPECT_EQ(scripted_.boxes[0].title, "导出失败");
  EXPECT_EQ(scripted_.boxes[0].text.toStdString(), "无法打开 " + target.string() + ":No such file or directory");
  EXPECT_EQ(app_->status_text(), status);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The session index and the price file are refused as export targets: the
// box names both paths and both files keep their bytes.
TEST_F(TabExportTest, ClientFilesAreNeverOverwritten) {
  write_codex_home(home_.path(), standard_sessions());
  write_text(app_dir_ / "prices.json", R"({"gpt-5.5": 2.5})");
  write_text(home_ / "config.toml", "model = \"gpt-5.5\"\n");
  start();
  const QString status = app_->status_text();
  const auto home_before = snapshot_tree(home_.path());
  const auto app_before = snapshot_tree(app_dir_.path());
  // The index and the price file, and anything inside the data home: the
  // client's configuration or a new file among its own.
  for (const std::filesystem::path& target :
       {database(), app_dir_ / "prices.json", home_ / "config.toml", home_ / "export.csv"}) {
    SCOPED_TRACE(target.string());
    scripted_.boxes.clear();
    scripted_.save_answers = {QString::fromStdString(target.string())};
    click_export(root_.get());
    ASSERT_EQ(scripted_.boxes.size(), 1u);
    EXPECT_EQ(scripted_.boxes[0].title, "导出失败");
    EXPECT_TRUE(scripted_.boxes[0].text.contains(QString::fromStdString(target.string())));
    EXPECT_EQ(app_->status_text(), status);
  }
  EXPECT_EQ(snapshot_tree(home_.path()), home_before);
  EXPECT_EQ(snapshot_tree(app_dir_.path()), app_before);
}

// The guard is the one of the read the tables show: the index that read
// found elsewhere than the data home (CODEX_SQLITE_HOME) stays refused
// after the environment stops naming it, until another read is shown.
TEST_F(TabExportTest, TheShownReadsOwnIndexIsGuarded) {
  const TempDir sqlite_home;
  write_codex_home(sqlite_home.path(), standard_sessions());
  const std::filesystem::path index = sqlite_home / "state_5.sqlite";
  {
    const ScopedEnv elsewhere("CODEX_SQLITE_HOME", sqlite_home.path().string());
    start();
  }
  ASSERT_TRUE(app_->status_text().contains(QString::fromStdString(index.string())));
  const auto before = snapshot_tree(sqlite_home.path());
  for (const std::filesystem::path& target : {index, std::filesystem::path(index.string() + "-wal")}) {
    SCOPED_TRACE(target.string());
    scripted_.boxes.clear();
    scripted_.save_answers = {QString::fromStdString(target.string())};
    click_export(root_.get());
    ASSERT_EQ(scripted_.boxes.size(), 1u);
    EXPECT_EQ(scripted_.boxes[0].title, "导出失败");
    EXPECT_EQ(scripted_.boxes[0].text.toStdString(), "拒绝写入 " + target.string() + ":它与 " + target.string() +
                                                         " 是同一个文件,不能覆盖 Codex 的数据或价格文件");
  }
  EXPECT_EQ(snapshot_tree(sqlite_home.path()), before);
}

// The data home's sessions/ kept on another disk behind a link: an old log
// there, a new file through the link, a new file at the folder's real place
// and a second name of the old log are all refused, and nothing changes.
TEST_F(TabExportTest, ALinkedSessionsFolderIsGuardedAtItsRealPlace) {
  write_codex_home(home_.path(), standard_sessions());
  const TempDir disk;
  const std::filesystem::path real = disk / "sessions";
  std::filesystem::create_directories(home_ / "sessions");
  std::filesystem::rename(home_ / "sessions", real);
  std::filesystem::create_directory_symlink(real, home_ / "sessions");
  const std::filesystem::path old_log = real / "2025" / "01" / "01" / "rollout-old.jsonl";
  write_text(old_log, "{}\n");
  const TempDir elsewhere;
  std::filesystem::create_hard_link(old_log, elsewhere / "old-copy.csv");
  start();
  const auto real_before = snapshot_tree(real);
  for (const std::filesystem::path& target :
       {home_ / "sessions" / "2025" / "01" / "01" / "rollout-old.jsonl", home_ / "sessions" / "new.csv",
        real / "2025" / "new.csv", elsewhere / "old-copy.csv"}) {
    SCOPED_TRACE(target.string());
    scripted_.boxes.clear();
    scripted_.save_answers = {QString::fromStdString(target.string())};
    click_export(root_.get());
    ASSERT_EQ(scripted_.boxes.size(), 1u);
    EXPECT_EQ(scripted_.boxes[0].title, "导出失败");
    EXPECT_EQ(scripted_.boxes[0].text.toStdString(),
              "拒绝写入 " + target.string() + ":它在 Codex 的数据目录 " + (home_ / "sessions").string() +
                  " 中,不能覆盖 Codex 的数据");
  }
  EXPECT_EQ(snapshot_tree(real), real_before);
  EXPECT_EQ(read_text(elsewhere / "old-copy.csv"), "{}\n");
}

TEST_F(TabExportTest, AfterAFailedRefreshTheLastGoodRowsAreWritten) {
  start();  // no data home: the first refresh fails
  const std::filesystem::path empty = app_dir_ / "empty.csv";
  scripted_.save_answers = {QString::fromStdString(empty.string())};
  click_export(root_.get());
  EXPECT_EQ(read_text(empty),
            BOM + "项目,会话数,总Token,缓存命中,未命中输入,输出,估算费用(元),模型明细\r\n");

  write_codex_home(home_.path(), standard_sessions());
  refresh();
  std::filesystem::remove(database());
  refresh();  // fails; the rows stay
  root_->findChild<QTabWidget*>("notebook")->setCurrentIndex(2);
  const std::filesystem::path months = app_dir_ / "months.csv";
  scripted_.save_answers = {QString::fromStdString(months.string())};
  click_export(root_.get());
  EXPECT_EQ(read_text(months), BOM + "月份,会话数,Token,估算费用(元)\r\n2026-01,2,6000000,14.5\r\n"
                                     "2026-02,1000,1000,0.0\r\n");
}

// The project tab keeps its export copies as compact records and makes the
// CSV records from them when a file is written: the file is the one the
// summaries would give directly.
TEST(ProjectRowsTest, CompactRecordsExportWhatTheSummariesWould) {
  struct Case {
    const char* project;
    std::int64_t sessions;
    double cost;
  };
  const Case cases[] = {
      {"/work/alpha", 0, 12.5},      {"/work/a,b \"q\"", 1, 0.0}, {"/srv/代码/第3号服务端", 63, 1e9},
      {"D:\\work\\gamma", 64, 0.01}, {"/work/delta", 1000, -0.0}, {"(未知项目)", 1, 3.25},
  };
  std::vector<ProjectSummary> summaries;
  for (const Case& c : cases) {
    ProjectSummary s;
    s.project = c.project;
    s.project_short = short_name(c.project);
    s.sessions = c.sessions;
    s.tokens = 1'234'567 + c.sessions;
    s.cached_input = 1000;
    s.uncached_input = 20;
    s.output_tokens = 3;
    s.cost_cny = c.cost;
    s.detail = "gpt-5.5 1.23M 12.50元; " + std::string(c.project);
    summaries.push_back(s);
  }

  const std::vector<CsvRecord> direct = project_export_rows(summaries);
  std::vector<ProjectSummary> taken = summaries;
  const std::vector<ProjectRecord> records = project_records(std::move(taken));
  EXPECT_TRUE(taken.empty());
  ASSERT_EQ(records.size(), std::size(cases));
  EXPECT_EQ(records[3].project, cases[3].project);
  EXPECT_EQ(records[3].detail, summaries[3].detail);
  const std::vector<CsvRecord> from_records = project_export_rows(records);
  EXPECT_EQ(from_records, direct);
  EXPECT_EQ(csv_text(from_records), csv_text(direct));

  // The table rows: the short name, grouped numbers, the cost to the cent.
  const std::vector<WrapTable::Row> rows = project_table_rows(summaries);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].project);
    ASSERT_EQ(rows[i].size(), 8);
    EXPECT_EQ(rows[i][0], QString::fromStdString(summaries[i].project_short));
    EXPECT_EQ(rows[i][1], QString::number(cases[i].sessions));
    EXPECT_EQ(rows[i][7], QString::fromStdString(summaries[i].detail));
  }
  EXPECT_EQ(rows[0][2], u"1,234,567");
  EXPECT_EQ(rows[2][6], u"1000000000.00");
}

}  // namespace
}  // namespace brelwick::test
