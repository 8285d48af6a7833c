/*
 * Runs the viewer's main window against small data homes written to disk and compares what the
 * user would see with exact figures: tab tables, CSV records, the status line, the top bar and the
 * error boxes. A test writes the home and starts the viewer through the fixture, then changes
 * files or the clock and refreshes. Reads run on a worker thread, so every refresh has to be
 * followed by a wait before anything is compared. The later tests cover failing reads: which rows
 * stay, when a box opens, and when the single-shot timer is armed again.
 */
#include "usage_app.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "formats/number_format.h"

#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

using UsageAppTest = AppTest;

// Follows the database path in the status line of a successful read.
const QString STATUS_TAIL = QStringLiteral("   |   每 60 秒自动刷新");
// Prefix of the status line once an earlier read has succeeded; a viewer that has shown no data
// yet says "读取失败:" instead.
const QString FAILED_AFTER_SUCCESS = QStringLiteral("刷新失败,仍显示上次读取的数据:");

// The box and the status line carry the same two-line text, so both are compared with this one.
QString missing_index_message(const std::filesystem::path& database) {
  return QStringLiteral("找不到 Codex 数据库:") + QString::fromStdString(database.string()) +
         QStringLiteral("\n请确认 CODEX_HOME 或 ~/.codex 路径正确。");
}

TEST_F(UsageAppTest, BuildsTheWindow) {
  write_codex_home(home_.path(), {});
  start();
  EXPECT_EQ(root_->windowTitle(), "Brelwick");
  // 1180 x 660 where the screen has room, never more than 90 % of it.
  const QRect available = root_->screen()->availableGeometry();
  // Each side is limited on its own: 1920 x 1080 allows 1728 x 972 and the full 1180 x 660 stays,
  // while 1280 x 720 allows 1152 x 648 and both sides shrink.
  EXPECT_EQ(root_->size(), QSize(1180, 660).boundedTo(available.size() * 9 / 10));
  EXPECT_TRUE(available.contains(root_->geometry()));
  EXPECT_EQ(app_->window(), root_.get());
  // Widgets are looked up by object name, so renaming one in the viewer makes these lookups return
  // null.
  auto* notebook = root_->findChild<QTabWidget*>("notebook");
  ASSERT_NE(notebook, nullptr);
  EXPECT_EQ(app_->tab_widget(), notebook);
  ASSERT_EQ(notebook->count(), 6);
  EXPECT_EQ(notebook->tabText(0), "按项目");
  EXPECT_EQ(notebook->tabText(1), "按天趋势");
  EXPECT_EQ(notebook->tabText(2), "按月趋势");
  EXPECT_EQ(notebook->tabText(3), "按模型");
  EXPECT_EQ(notebook->tabText(4), "按会话");
  EXPECT_EQ(notebook->tabText(5), "费用图表");
  EXPECT_EQ(notebook->currentIndex(), 0);
  // The inner frame is 8 pixels wider than its columns together (470 gives 478 in the table's own
  // tests), so the project columns sum to 1370.
  EXPECT_EQ(table("project")->total_width, 1378);
  EXPECT_EQ(root_->findChild<QPushButton*>("refresh_button")->text(), "刷新");
  EXPECT_EQ(root_->findChild<QPushButton*>("export_button")->text(), "导出当前页 CSV");
  EXPECT_EQ(root_->findChild<QPushButton*>("price_button")->text(), "价格设置");
  EXPECT_EQ(root_->findChild<QLabel*>("note")->text(),
            "每 60 秒自动刷新 · 费用为估算,可点\"价格设置\"对准真实账单");
}

TEST_F(UsageAppTest, RefreshFillsTablesExportCopiesAndStatus) {
  write_codex_home(home_.path(), standard_sessions());
  start();

  EXPECT_TRUE(scripted_.boxes.empty());
  // 1 + 1 + 1000 sessions, the zero-token one not counted; 5,000,000 + 1,000,000 + 1,000 tokens;
  // 12.50 + 2.00, to which gamma's thousand tokens add less than a cent.
  EXPECT_EQ(app_->status_text(),
            "合计:1002 个会话 / 6,001,000 Token / 约 14.50 元   |   数据源:" +
                QString::fromStdString(database().string()) + STATUS_TAIL);

  EXPECT_EQ(row_texts("project", 0),
            QStringList({"项目", "会话", "Token", "命中", "未命中", "输出", "费用(元)", "模型明细"}));
  // Alpha is the session with a usage split: 4,000,000 input less 3,000,000 cached leaves
  // 1,000,000 missed, and the 1,000,000 output brings the total to 5,000,000. The model detail in
  // column 7 is left out here and compared with the export below.
  const QStringList alpha = row_texts("project", 1);
  ASSERT_EQ(alpha.size(), 8);
  EXPECT_EQ(alpha.mid(0, 7), QStringList({"work\\alpha", "1", "5,000,000", "3,000,000",
                                          "1,000,000", "1,000,000", "12.50"}));
  // The table shortens a path to its last two parts joined by a backslash; the export below keeps
  // /work/beta/sub.
  EXPECT_EQ(row_texts("project", 2).mid(0, 3), QStringList({"beta\\sub", "1", "1,000,000"}));
  // The session column has no group separator; the token column has.
  EXPECT_EQ(row_texts("project", 3).mid(1, 2), QStringList({"1000", "1,000"}));
  EXPECT_TRUE(row_texts("project", 4).isEmpty());  // the zero-token session is left out

  // The export copy: full path and the records' own numbers.
  const std::vector<CsvRecord> project = app_->export_rows(TabKey::project);
  // Three projects and nothing else: the export rows hold neither the headings nor the zero-token
  // session. ASSERT, because the records are indexed next.
  ASSERT_EQ(project.size(), 3u);
  // The element types matter as much as the values: two variants are equal only when they hold the
  // same alternative, so a count has to be an int64 and the cost a double.
  const CsvRecord expected_alpha = {std::string("/work/alpha"), std::int64_t{1},
                                    std::int64_t{5'000'000},      std::int64_t{3'000'000},
                                    std::int64_t{1'000'000},      std::int64_t{1'000'000},
                                    12.5,                         alpha[7].toStdString()};
  EXPECT_EQ(project[0], expected_alpha);
  EXPECT_EQ(std::get<std::string>(project[1][0]), "/work/beta/sub");

  // Days newest first, months oldest first; both end with the totals row.
  EXPECT_EQ(row_texts("day", 0), QStringList({"日期", "会话", "Token", "估算费用(元)"}));
  // Row 0 is the header, so the newest day is row 1, 2026-01-11 is row 2 and the totals follow the
  // oldest day in row 4.
  EXPECT_EQ(row_texts("day", 1), QStringList({"2026-02-03", "1000", "1,000", "0.00"}));
  EXPECT_EQ(row_texts("day", 3), QStringList({"2026-01-10", "1", "5,000,000", "12.50"}));
  EXPECT_EQ(row_texts("day", 4), QStringList({"合计", "1002", "6,001,000", "14.50"}));
  EXPECT_EQ(row_texts("month", 0), QStringList({"月份", "会话", "Token", "估算费用(元)"}));
  // January joins alpha and beta: 5,000,000 + 1,000,000 tokens and 12.50 + 2.00.
  EXPECT_EQ(row_texts("month", 1), QStringList({"2026-01", "2", "6,000,000", "14.50"}));
  EXPECT_EQ(row_texts("month", 2), QStringList({"2026-02", "1000", "1,000", "0.00"}));
  EXPECT_EQ(row_texts("month", 3), QStringList({"合计", "1002", "6,001,000", "14.50"}));
  const CsvRecord expected_month = {std::string("2026-01"), std::int64_t{2},
                                    std::int64_t{6'000'000}, 14.5};
  // Index 0 is the first data row, as the export has no header record. 12.5 + 2 is exact in
  // binary, so the cost can be compared with ==.
  EXPECT_EQ(app_->export_rows(TabKey::month)[0], expected_month);
  // The table shows four rows below its header, the export three: the totals row is not part of
  // it.
  EXPECT_EQ(app_->export_rows(TabKey::day).size(), 3u);
}

// The top bar's today, this week and this month add up the day table's
// rows of those days: Wednesday 2026-02-04, the week from Monday the 2nd,
// the month from Sunday the 1st; the 31st of January is in none, and a day
// after today (a clock behind the logs) neither.
TEST_F(UsageAppTest, AtAGlanceAddsUpTheDayRowsOfTodayThisWeekAndThisMonth) {
  // In UTC, t1 and t2 fall on Wednesday the 4th, w1 on Monday the 2nd, m1 on Sunday the 1st at
  // 23:00, p1 on 31 January and f1 on Thursday the 5th. m1 is one hour short of the week, which
  // tests the Monday boundary closely.
  write_codex_home(home_.path(), {
                                     {"t1", "/work/a", "gpt-5.4", 1'000'000, 1770195600, std::nullopt},
                                     {"t2", "/work/b", "gpt-5.5", 400'000, 1770199200, std::nullopt},
                                     {"w1", "/work/a", "gpt-5.5", 2'000'000, 1770019200, std::nullopt},
                                     {"m1", "/work/a", "gpt-5.4", 3'000'000, 1769986800, std::nullopt},
                                     {"p1", "/work/a", "gpt-5.5", 10'000'000, 1769860800, std::nullopt},
                                     {"f1", "/work/a", "gpt-5.4", 1'000'000, 1770282000, std::nullopt},
                                 });
  start();
  // 2026-02-04 12:00 UTC. The first read has already run on the earlier clock, so the periods move
  // only with the refresh that follows.
  app_->clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1770206400)); };
  app_->refresh();
  settle();
  // isHidden() asks about the box itself, so the answer does not depend on the main window being
  // on screen.
  ASSERT_FALSE(app_->glance_box->isHidden());

  // What the day table's rows add up to, period by period.
  struct Sum {
    const char* name;
    const char* from;
    std::int64_t tokens = 0;
    double cost = 0.0;
  };
  // The order today, week, month has to match `shown`, the expected arrays and `glance_labels`,
  // which are all read with the same index.
  Sum sums[] = {{"今天", "2026-02-04"}, {"本周", "2026-02-02"}, {"本月", "2026-02-01"}};
  WrapTable* days = table("day");
  for (int row = 1; row < days->row_count(); ++row) {
    const QString period = days->text(row, 0);
    // ISO dates sort as text in calendar order, so plain string comparison picks the days. This
    // drops the totals row, which would count everything twice, and f1's day after today.
    if (period == "合计" || period > "2026-02-04") continue;
    for (Sum& sum : sums) {
      if (period < sum.from) continue;
      // toLongLong() does not accept group separators and would give 0 for "1,400,000", so the
      // commas go first.
      sum.tokens += days->text(row, 2).remove(',').toLongLong();
      sum.cost += days->text(row, 3).toDouble();
    }
  }
  const UsageTotals* shown[] = {&app_->glance.today, &app_->glance.week, &app_->glance.month};
  // Each period contains the one before: 1,000,000 + 400,000 today, 2,000,000 more for the week,
  // 3,000,000 more for the month. The costs grow alike: 2.00 + 1.00, then 5.00, then 6.00.
  const std::int64_t expected_tokens[] = {1'400'000, 3'400'000, 6'400'000};
  const char* expected_costs[] = {"3.00", "8.00", "14.00"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(sums[i].name);
    EXPECT_EQ(shown[i]->tokens, sums[i].tokens);
    // The table's costs are rounded to two decimals; these sessions cost whole cents, so summing
    // the shown texts loses nothing beyond floating-point noise.
    EXPECT_NEAR(shown[i]->cost, sums[i].cost, 1e-9);
    // Fixed numbers as well, since two sums that were both zero would agree with each other.
    EXPECT_EQ(sums[i].tokens, expected_tokens[i]);
    const QLabel* label = app_->glance_labels[i];
    // The accessible name spells out the grouped number where the visible label shortens it:
    // 1,400,000 against 1.40M.
    EXPECT_EQ(label->accessibleName(), QString("%1:%2 Token,约 %3 元")
                                           .arg(sums[i].name, QString::fromStdString(format_grouped(sums[i].tokens)),
                                                expected_costs[i]));
  }
  EXPECT_EQ(app_->glance_labels[0]->text(), "今天 1.40M Token · 约 3.00 元");
  EXPECT_EQ(app_->glance_labels[2]->text(), "本月 6.40M Token · 约 14.00 元");

  // The next refresh on another day moves the periods: Monday the 9th
  // starts a week with nothing in it yet.
  app_->clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1770638400)); };
  // The clock now says 2026-02-09 12:00 UTC while the data is unchanged.
  app_->refresh();
  settle();
  EXPECT_EQ(app_->glance.today.tokens, 0);
  EXPECT_EQ(app_->glance.week.tokens, 0);
  // f1 of the 5th is no longer in the future and joins the month: 6,400,000 + 1,000,000. p1 in
  // January stays out.
  EXPECT_EQ(app_->glance.month.tokens, 7'400'000);
  EXPECT_EQ(app_->glance_labels[1]->text(), "本周 0 Token · 约 0.00 元");
}

TEST_F(UsageAppTest, NoSessionWithTokensShowsHeadersAndZeroTotals) {
  // The read succeeds but its one session has no tokens, which must look different from a failed
  // read: headers appear, and day and month show a totals row of zeros. The project table has no
  // totals row, so its row 1 is empty.
  write_codex_home(home_.path(), {{"z1", "/work/zero", "gpt-5.5", 0, 1768132800, std::nullopt}});
  start();
  EXPECT_FALSE(row_texts("project", 0).isEmpty());
  EXPECT_TRUE(row_texts("project", 1).isEmpty());
  for (const char* key : {"day", "month"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(row_texts(key, 0).isEmpty());
    EXPECT_EQ(row_texts(key, 1), QStringList({"合计", "0", "0", "0.00"}));
    EXPECT_TRUE(row_texts(key, 2).isEmpty());
  }
  EXPECT_EQ(app_->status_text(), "合计:0 个会话 / 0 Token / 约 0.00 元   |   数据源:" +
                                      QString::fromStdString(database().string()) + STATUS_TAIL);
}

TEST_F(UsageAppTest, FirstRefreshFailingLeavesTheTablesBlank) {
  start();  // nothing in the data home
  ASSERT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(scripted_.boxes[0].owner, root_.get());
  EXPECT_EQ(scripted_.boxes[0].title, "读取失败");
  EXPECT_EQ(scripted_.boxes[0].text, missing_index_message(database()));
  // No read has succeeded yet, so the status line takes the short prefix and promises no earlier
  // data.
  EXPECT_EQ(app_->status_text(), "读取失败:" + missing_index_message(database()));
  for (TabKey key : TAB_KEYS) {
    const std::string name(tab_key_name(key));
    // Not even header cells exist, because a table creates them with its first fill and a failed
    // first read fills nothing.
    EXPECT_TRUE(table(name.c_str())->cells().empty()) << name;
    EXPECT_TRUE(app_->export_rows(key).empty()) << name;
  }
  EXPECT_FALSE(app_->loading);
  EXPECT_TRUE(app_->timer().isActive());
}

// The client is still creating its index: the status line says so, no box
// opens, the timer stays armed, and the next refresh reads the index once it
// is there.
TEST_F(UsageAppTest, AnIndexBeingCreatedIsSaidInTheStatusLineOnly) {
  // SQLite takes a file of zero bytes for a database without tables, which is how an index looks
  // before its tables are created.
  write_text(database(), "");
  start();
  EXPECT_TRUE(scripted_.boxes.empty());
  EXPECT_EQ(app_->status_text().toStdString(),
            "读取失败:Codex 会话数据库尚未建好(客户端可能正在首次启动),请稍后再试:" + database().string());
  EXPECT_FALSE(app_->loading);
  EXPECT_TRUE(app_->timer().isActive());
  std::filesystem::remove(database());
  write_codex_home(home_.path(), standard_sessions());
  refresh();
  EXPECT_TRUE(scripted_.boxes.empty());
  EXPECT_TRUE(app_->status_text().startsWith("合计:1002 个会话")) << app_->status_text().toStdString();
}

TEST_F(UsageAppTest, FailedRefreshKeepsTheRowsOfTheLastSuccess) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  const QStringList before = row_texts("project", 1);
  // Kept in the order of TAB_KEYS; the loop at the end compares by the same index.
  std::vector<std::vector<CsvRecord>> data_before;
  for (TabKey key : TAB_KEYS) data_before.push_back(app_->export_rows(key));
  std::filesystem::remove(database());

  // Goes through the button instead of the fixture's refresh(), so the click connection is tested
  // too; the read still has to be waited for.
  root_->findChild<QPushButton*>("refresh_button")->click();
  settle();

  ASSERT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(scripted_.boxes[0].text, missing_index_message(database()));
  EXPECT_EQ(app_->status_text(), FAILED_AFTER_SUCCESS + missing_index_message(database()));
  EXPECT_EQ(row_texts("project", 1), before);
  EXPECT_EQ(row_texts("day", 1), QStringList({"2026-02-03", "1000", "1,000", "0.00"}));
  EXPECT_EQ(app_->tab_widget()->window(), root_.get());
  // isVisibleTo() tells whether the page would show if the window did, so it works without the
  // window being on screen.
  EXPECT_FALSE(app_->empty_page()->isVisibleTo(root_.get()));
  for (std::size_t i = 0; i < std::size(TAB_KEYS); ++i) EXPECT_EQ(app_->export_rows(TAB_KEYS[i]), data_before[i]);
}

// Each kind of read failure is worded for the user, in the box and in the
// status line alike; the failure is then taken away and the next refresh
// succeeds again.
TEST_F(UsageAppTest, ReadFailuresAreWordedFromWhatWentWrong) {
  namespace fs = std::filesystem;
  const fs::path prices = app_dir_ / "prices.json";
  const std::string db = database().string();
  // `obstruct` puts one failure in place, and `expected` is the whole message, compared exactly.
  // The first two cases spoil the index, the last two the price file in the application directory.
  struct Case {
    const char* why;
    std::function<void()> obstruct;
    std::string expected;
  };
  const Case cases[] = {
      {"a FIFO at the index", [&] {
         fs::remove(database());
         // A plain open of a FIFO for reading waits for a writer, so a viewer that did not look at
         // the file type first could hang here. A failing ASSERT inside the lambda leaves just the
         // lambda, not the test.
         ASSERT_EQ(::mkfifo(database().c_str(), 0600), 0);
       },
       "不是普通文件,不能作为 Codex 会话数据库读取:" + db},
      {"a link loop at the index", [&] {
         fs::remove(database());
         // The link points to itself, so resolving it fails with ELOOP; the expected text ends in
         // the system's wording for that error.
         fs::create_symlink(database(), database());
       },
       "无法访问 " + db + ":Too many levels of symbolic links"},
      {"a price file that is an array", [&] { write_text(prices, "[]"); },
       prices.string() + ": 顶层必须是 JSON 对象"},
      {"a price file that is not UTF-8", [&] { write_text(prices, "{\"\xFF\": 1}"); },
       prices.string() + ": 不是有效的 UTF-8 文本"},
  };
  write_codex_home(home_.path(), standard_sessions());
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    c.obstruct();
    // Cleared before the refresh, so that the count below belongs to this case alone.
    scripted_.boxes.clear();
    refresh();
    ASSERT_EQ(scripted_.boxes.size(), 1u);
    EXPECT_EQ(scripted_.boxes[0].title, "读取失败");
    EXPECT_EQ(scripted_.boxes[0].text.toStdString(), c.expected);
    EXPECT_EQ(app_->status_text(), FAILED_AFTER_SUCCESS + QString::fromStdString(c.expected));

    // remove() acts on a link itself, so it also takes away the loop, and it does not mind a price
    // file that is absent. The price cases leave the index in place; removing it lets the home be
    // written from nothing each time.
    fs::remove(database());
    fs::remove(prices);
    write_codex_home(home_.path(), standard_sessions());
    scripted_.boxes.clear();
    refresh();
    EXPECT_TRUE(scripted_.boxes.empty());
  }
}

TEST_F(UsageAppTest, TickDuringAnOpenErrorBoxReadsNothingAndRearms) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  std::filesystem::remove(database());
  // Stopped by hand, so that no real tick interferes and an active timer at the end proves that it
  // was armed again.
  app_->timer().stop();

  bool loading_inside_box = false;
  // Runs inside show_error, after the box has been recorded, while the failed refresh is still
  // being reported.
  scripted_.during_error = [&] {
    loading_inside_box = app_->loading;
    // A database appearing now would be read by an unguarded tick.
    write_codex_home(home_.path(), {});
    // `loading` is still set, so this tick must start no read. If it did, the empty home just
    // written would replace the tables and row 1 would vanish.
    app_->auto_refresh();
  };
  root_->findChild<QPushButton*>("refresh_button")->click();
  settle();

  EXPECT_TRUE(loading_inside_box);
  EXPECT_EQ(scripted_.boxes.size(), 1u);  // no second box
  EXPECT_TRUE(app_->status_text().startsWith(FAILED_AFTER_SUCCESS));
  EXPECT_FALSE(row_texts("project", 1).isEmpty());  // the tick did not refill
  EXPECT_FALSE(app_->loading);
  EXPECT_TRUE(app_->timer().isActive());
  // A single-shot timer stops after each tick, so a path that forgot to arm it would end the
  // automatic refresh for good.
  EXPECT_TRUE(app_->timer().isSingleShot());
  EXPECT_EQ(app_->timer().interval(), 60000);
}

TEST_F(UsageAppTest, TimerIsArmedAgainAfterAFailedTick) {
  start();
  ASSERT_EQ(scripted_.boxes.size(), 1u);
  app_->timer().stop();
  // Calls the tick directly instead of waiting a minute for it. It starts the read and returns,
  // which is why the timer is still inactive on the next line.
  app_->auto_refresh();
  EXPECT_FALSE(app_->timer().isActive());  // armed when the read has ended
  settle();
  // The same failure a minute later: the status line and the empty state
  // say it, no second box.
  EXPECT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(app_->status_text(), "读取失败:" + missing_index_message(database()));
  EXPECT_TRUE(app_->empty_page()->isVisibleTo(root_.get()));
  EXPECT_TRUE(app_->timer().isActive());
  // Armed anew with the full 60 seconds, with one second of slack for a slow machine; a stopped
  // timer would report -1.
  EXPECT_GT(app_->timer().remainingTime(), 59000);

  // The next tick succeeds once the data home is there.
  write_codex_home(home_.path(), standard_sessions());
  app_->auto_refresh();
  settle();
  // Still the one box from the start.
  EXPECT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_FALSE(app_->empty_page()->isVisibleTo(root_.get()));
  EXPECT_TRUE(app_->status_text().startsWith("合计:1002 个会话"));
  EXPECT_EQ(row_texts("month", 1), QStringList({"2026-01", "2", "6,000,000", "14.50"}));
  EXPECT_TRUE(app_->timer().isActive());
}

}  // namespace
}  // namespace brelwick::test
