// The span of days in the top bar: every table, the status line's totals,
// the chart and the export show only its days, today's, this week's and
// this month's figures stay whole, and the choice comes back at the next
// start.
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>

#include <gtest/gtest.h>

#include "cost_chart.h"
#include "range_bar.h"
#include "session_tab.h"
#include "usage_app.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

using RangeViewTest = AppTest;

// Wednesday 2026-02-04 12:00 UTC (tests run in UTC).
constexpr std::int64_t NOW = 1770206400;

QString status_head(const QString& status) { return status.section(QStringLiteral("   |   "), 0, 0); }

TEST_F(RangeViewTest, EveryTabShowsTheDaysChosen) {
  // standard_sessions: alpha on 2026-01-10 (12.50), beta on the 11th (2.00),
  // 1000 sessions of gamma on 2026-02-03.
  write_codex_home(home_.path(), standard_sessions());
  start();
  app_->clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(NOW)); };
  refresh();
  RangeBar* bar = app_->range_bar;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->choice(), RangeChoice::all);
  EXPECT_EQ(status_head(app_->status_text()), "合计:1002 个会话 / 6,001,000 Token / 约 14.50 元");
  const GlanceFigures whole = app_->glance;

  struct Case {
    const char* why;
    RangeChoice choice;
    QDate first, last;  // for the custom span
    const char* status;
    QStringList projects;  // full paths, in table order
    QStringList days;      // newest first
    QStringList months;
  };
  const Case cases[] = {
      {"本月", RangeChoice::this_month, {}, {}, "合计(2026-02-01 至今):1000 个会话 / 1,000 Token / 约 0.00 元",
       {"/work/gamma"}, {"2026-02-03"}, {"2026-02"}},
      {"最近 7 天", RangeChoice::last_7, {}, {}, "合计(2026-01-28 至今):1000 个会话 / 1,000 Token / 约 0.00 元",
       {"/work/gamma"}, {"2026-02-03"}, {"2026-02"}},
      {"最近 30 天", RangeChoice::last_30, {}, {},
       "合计(2026-01-05 至今):1002 个会话 / 6,001,000 Token / 约 14.50 元",
       {"/work/alpha", "/work/beta/sub", "/work/gamma"}, {"2026-02-03", "2026-01-11", "2026-01-10"},
       {"2026-01", "2026-02"}},
      {"今天: nothing yet", RangeChoice::today, {}, {}, "合计(2026-02-04 至今):0 个会话 / 0 Token / 约 0.00 元", {},
       {}, {}},
      {"one day", RangeChoice::custom, QDate(2026, 1, 10), QDate(2026, 1, 10),
       "合计(2026-01-10):1 个会话 / 5,000,000 Token / 约 12.50 元", {"/work/alpha"}, {"2026-01-10"}, {"2026-01"}},
      {"across the month's end", RangeChoice::custom, QDate(2026, 1, 11), QDate(2026, 2, 3),
       "合计(2026-01-11 至 2026-02-03):1001 个会话 / 1,001,000 Token / 约 2.00 元",
       {"/work/beta/sub", "/work/gamma"}, {"2026-02-03", "2026-01-11"}, {"2026-01", "2026-02"}},
      {"every day", RangeChoice::all, {}, {}, "合计:1002 个会话 / 6,001,000 Token / 约 14.50 元",
       {"/work/alpha", "/work/beta/sub", "/work/gamma"}, {"2026-02-03", "2026-01-11", "2026-01-10"},
       {"2026-01", "2026-02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int reads = app_->reads_started();
    if (c.choice == RangeChoice::custom)
      bar->choose_custom(c.first, c.last);
    else
      bar->choose(c.choice);
    settle();
    EXPECT_EQ(app_->reads_started(), reads + 1) << "a new span reads again";
    EXPECT_EQ(status_head(app_->status_text()), QString::fromUtf8(c.status));

    QStringList projects;
    for (const CsvRecord& row : app_->export_rows(TabKey::project)) projects << QString::fromStdString(std::get<std::string>(row[0]));
    EXPECT_EQ(projects, c.projects);
    QStringList days;
    for (int row = 1; row < table("day")->row_count() - 1; ++row) days << table("day")->text(row, 0);
    EXPECT_EQ(days, c.days);
    QStringList months;
    for (const CsvRecord& row : app_->export_rows(TabKey::month)) months << QString::fromStdString(std::get<std::string>(row[0]));
    EXPECT_EQ(months, c.months);
    EXPECT_EQ(static_cast<qsizetype>(app_->export_rows(TabKey::day).size()), c.days.size());
    // The model tab and the session tab count the same tokens as the projects.
    std::int64_t project_tokens = 0;
    for (const CsvRecord& row : app_->export_rows(TabKey::project)) project_tokens += std::get<std::int64_t>(row[2]);
    std::int64_t model_tokens = 0;
    for (const CsvRecord& row : app_->export_rows(TabKey::model)) model_tokens += std::get<std::int64_t>(row[2]);
    EXPECT_EQ(model_tokens, project_tokens);
    std::int64_t session_tokens = 0;
    for (const CsvRecord& row : app_->session_tab->export_rows()) session_tokens += std::get<std::int64_t>(row[col_tokens]);
    EXPECT_EQ(session_tokens, project_tokens);
    // The chart's months draw the same tokens.
    app_->chart->set_view(ChartView::month);
    std::int64_t chart_tokens = 0;
    for (const CsvRecord& row : app_->chart->export_rows()) chart_tokens += std::get<std::int64_t>(row[2]);
    EXPECT_EQ(chart_tokens, project_tokens);
    // Today, this week and this month stay what they are.
    EXPECT_EQ(app_->glance, whole);
  }
}

TEST_F(RangeViewTest, TheChoiceComesBackAtTheNextStart) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  app_->range_bar->choose_custom(QDate(2026, 1, 11), QDate(2026, 2, 3));
  settle();
  app_->range_bar->choose(RangeChoice::last_30);
  settle();
  app_.reset();
  root_ = std::make_unique<QWidget>();
  start();
  EXPECT_EQ(app_->range_bar->choice(), RangeChoice::last_30);
  EXPECT_EQ(app_->range_bar->first_day->date(), QDate(2026, 1, 11));
  EXPECT_EQ(app_->range_bar->last_day->date(), QDate(2026, 2, 3));
  // The custom days show only while 自定义 is chosen.
  EXPECT_TRUE(app_->range_bar->first_day->isHidden());
  app_->range_bar->choose(RangeChoice::custom);
  EXPECT_FALSE(app_->range_bar->first_day->isHidden());
  // A first day moved past the last one takes the last one along.
  app_->range_bar->first_day->setDate(QDate(2026, 3, 1));
  EXPECT_EQ(app_->range_bar->last_day->date(), QDate(2026, 3, 1));
  settle();
}

// Every control of the span has a name for assistive technology.
TEST_F(RangeViewTest, ControlsAreNamed) {
  write_codex_home(home_.path(), {});
  start();
  EXPECT_EQ(app_->range_bar->list->accessibleName(), "统计范围");
  EXPECT_EQ(app_->range_bar->first_day->accessibleName(), "起始日期");
  EXPECT_EQ(app_->range_bar->last_day->accessibleName(), "结束日期(含)");
  EXPECT_TRUE(app_->range_bar->first_day->calendarPopup());
  QStringList items;
  for (int i = 0; i < app_->range_bar->list->count(); ++i) items << app_->range_bar->list->itemText(i);
  EXPECT_EQ(items, QStringList({"今天", "最近 7 天", "最近 30 天", "本月", "全部", "自定义"}));
}

}  // namespace
}  // namespace brelwick::test
