#include "cost_chart.h"

#include <QApplication>
#include <QBarLegendMarker>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QLegend>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "counting/usage_read.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

constexpr std::int64_t DAY = 86'400;
constexpr std::int64_t JAN_10 = 1768046400;  // 2026-01-10 12:00 UTC

// Sessions over both sides of a month end, one model without a price:
//   2026-01-10  gpt-5.5 5,000,000 (12.50)
//   2026-01-11  gpt-5.4 1,000,000 (2.00)
//   2026-02-03  gpt-5.5 1,234,567 (3.0864...), gpt-5.4 2 x 700,001 (2.800004),
//               local-x 9,999 (no price)
//   2025-11-20  gpt-5.4 3,000,000, before the day window
std::vector<FakeSession> chart_sessions() {
  return {
      {"a", "/w/a", "gpt-5.5", 5'000'000, JAN_10, std::nullopt},
      {"b", "/w/b", "gpt-5.4", 1'000'000, JAN_10 + DAY, std::nullopt},
      {"c", "/w/a", "gpt-5.5", 1'234'567, JAN_10 + 24 * DAY, std::nullopt},
      {"d", "/w/b", "gpt-5.4", 700'001, JAN_10 + 24 * DAY, std::nullopt},
      {"e", "/w/b", "gpt-5.4", 700'001, JAN_10 + 24 * DAY + 60, std::nullopt},
      {"f", "/w/c", "local-x", 9'999, JAN_10 + 24 * DAY, std::nullopt},
      {"g", "/w/c", "gpt-5.4", 3'000'000, JAN_10 - 51 * DAY, std::nullopt},
  };
}

class CostChartTest : public AppTest {
 protected:
  // Starts the viewer with "today" at 2026-02-05, so that the day view runs
  // from 2026-01-07 to 2026-02-05.
  void start_on(QDate today) {
    write_codex_home(home_.path(), chart_sessions());
    start();
    app_->chart->set_clock([today] { return today; });
    refresh();
    ASSERT_TRUE(scripted_.boxes.empty());
  }

  std::vector<TrendPoint> trend(TrendUnit unit) const {
    const UsageRead read = brelwick::read_usage(locate_data(home_.path(), LookupEnvironment::from_process()),
                                                load_prices(app_dir_.path()), UsageReadOptions{});
    return unit == TrendUnit::day ? read.days : read.months;
  }
};

TEST(CostChartData, DayWindowEndsTodayAcrossAMonthEndWithEmptyDays) {
  const PriceTable prices = {{"m", 2.0}};
  auto point = [](const char* period, std::int64_t tokens) {
    return TrendPoint{period, 1, tokens, static_cast<double>(tokens) / 1e6 * 2.0, {{"m", tokens}}};
  };
  const std::vector<TrendPoint> days = {
      point("2026-01-31", 1'000'000),  // the day before the window
      point("2026-02-01", 2'000'000),  // its first day
      point("2026-02-28", 500'000),    // the last day of February
      point("2026-03-02", 250'000),    // today
      point("2026-03-03", 4'000'000),  // after today
  };
  const ChartData data = day_chart_data(days, prices, QDate(2026, 3, 2));
  ASSERT_EQ(data.bars.size(), 30u);
  EXPECT_EQ(data.bars.front().period, "2026-02-01");
  EXPECT_EQ(data.bars[27].period, "2026-02-28");
  EXPECT_EQ(data.bars[28].period, "2026-03-01");
  EXPECT_EQ(data.bars.back().period, "2026-03-02");
  for (std::size_t b = 0; b < data.bars.size(); ++b) {
    SCOPED_TRACE(data.bars[b].period);
    const bool used = b == 0 || b == 27 || b == 29;
    EXPECT_EQ(data.bars[b].shares.size(), used ? 1u : 0u);
    if (!used) {
      EXPECT_EQ(data.bars[b].cost_cny, 0.0);
    }
  }
  EXPECT_EQ(data.bars[0].shares[0].tokens, 2'000'000);
  EXPECT_EQ(data.bars[29].cost_cny, 0.5);
  EXPECT_EQ(data.models, std::vector<std::string>{"m"});

  // Nothing in the window: thirty empty bars, no model.
  const ChartData quiet = day_chart_data(days, prices, QDate(2027, 1, 1));
  ASSERT_EQ(quiet.bars.size(), 30u);
  EXPECT_TRUE(quiet.models.empty());
}

TEST(CostChartData, MonthViewKeepsTheLast24MonthsWithUse) {
  std::vector<TrendPoint> months;
  // 26 months with use, a gap of unused months after the first two.
  for (int i = 0; i < 26; ++i) {
    const QDate month = QDate(2023, 1, 1).addMonths(i < 2 ? i : i + 5);
    months.push_back({month.toString("yyyy-MM").toStdString(), 1, 10, 0.0, {{"m", 10}}});
  }
  const ChartData data = month_chart_data(months, {});
  ASSERT_EQ(data.bars.size(), 24u);
  EXPECT_EQ(data.bars.front().period, months[2].period);
  EXPECT_EQ(data.bars.back().period, months.back().period);
  EXPECT_EQ(data.priced, std::vector<bool>{false});
  EXPECT_EQ(month_chart_data({months.begin(), months.begin() + 3}, {}).bars.size(), 3u);
}

TEST_F(CostChartTest, SeriesFollowTheTrendRecords) {
  start_on(QDate(2026, 2, 5));
  auto* notebook = root_->findChild<QTabWidget*>("notebook");
  EXPECT_EQ(notebook->indexOf(app_->chart->parentWidget()), 5);
  EXPECT_EQ(notebook->tabText(5), "费用图表");

  struct Case {
    ChartView view;
    ChartUnit unit;
    std::vector<std::string> series;
    std::size_t bars;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {ChartView::day, ChartUnit::cost, {"gpt-5.4", "gpt-5.5"}, 30, "2026-01-07", "2026-02-05"},
      {ChartView::day, ChartUnit::tokens, {"gpt-5.4", "gpt-5.5", "local-x"}, 30, "2026-01-07",
       "2026-02-05"},
      {ChartView::month, ChartUnit::cost, {"gpt-5.4", "gpt-5.5"}, 3, "2025-11", "2026-02"},
      {ChartView::month, ChartUnit::tokens, {"gpt-5.4", "gpt-5.5", "local-x"}, 3, "2025-11",
       "2026-02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.view == ChartView::day ? "day " : "month ")
                                    << (c.unit == ChartUnit::cost ? "cost" : "tokens"));
    app_->chart->set_view(c.view);
    app_->chart->set_unit(c.unit);
    const bool cost = c.unit == ChartUnit::cost;
    const auto records = trend(c.view == ChartView::day ? TrendUnit::day : TrendUnit::month);

    QStackedBarSeries* series = app_->chart->series();
    ASSERT_NE(series, nullptr);
    std::vector<std::string> labels;
    for (QBarSet* set : series->barSets()) labels.push_back(set->label().toStdString());
    EXPECT_EQ(labels, c.series);

    const ChartData& data = app_->chart->data();
    ASSERT_EQ(data.bars.size(), c.bars);
    EXPECT_EQ(data.bars.front().period, c.first);
    EXPECT_EQ(data.bars.back().period, c.last);
    // Each bar is its trend record: the segments add up to the record's
    // cost (or tokens), and a day without a record is an empty bar.
    for (std::size_t b = 0; b < data.bars.size(); ++b) {
      SCOPED_TRACE(data.bars[b].period);
      double total = 0.0;
      for (QBarSet* set : series->barSets()) {
        ASSERT_EQ(set->count(), static_cast<int>(c.bars));
        total += set->at(static_cast<int>(b));
      }
      const auto record = std::find_if(records.begin(), records.end(), [&](const TrendPoint& p) {
        return p.period == data.bars[b].period;
      });
      if (record == records.end()) {
        EXPECT_EQ(total, 0.0);
        continue;
      }
      if (cost) {
        EXPECT_NEAR(total, record->cost_cny, 0.01);
      } else {
        EXPECT_NEAR(total * 1e6, static_cast<double>(record->tokens), 1e-3);
      }
    }
  }
  // The view with three models in one bar: the day of 2026-02-03.
  app_->chart->set_view(ChartView::day);
  app_->chart->set_unit(ChartUnit::tokens);
  EXPECT_EQ(app_->chart->series()->barSets()[0]->at(27), 1.400002);  // gpt-5.4, two sessions
  EXPECT_EQ(app_->chart->series()->barSets()[2]->at(27), 0.009999);  // local-x, unpriced
}

TEST_F(CostChartTest, HoverNamesPeriodModelTokensAndCost) {
  start_on(QDate(2026, 2, 5));
  app_->chart->set_view(ChartView::day);
  app_->chart->set_unit(ChartUnit::tokens);
  const auto sets = app_->chart->series()->barSets();
  ASSERT_EQ(sets.size(), 3);

  struct Case {
    int set;
    int bar;
    QString text;
  };
  const Case cases[] = {
      {1, 3, "2026-01-10 · gpt-5.5\nToken:5,000,000\n估算费用:12.50 元"},
      {1, 27, "2026-02-03 · gpt-5.5\nToken:1,234,567\n估算费用:3.09 元"},
      {2, 27, "2026-02-03 · local-x\nToken:9,999\n估算费用:0.00 元"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    emit app_->chart->series()->hovered(true, c.bar, sets[c.set]);
    EXPECT_EQ(app_->chart->hover_text(), c.text);
  }
  emit app_->chart->series()->hovered(false, 27, sets[2]);
  EXPECT_TRUE(app_->chart->hover_text().isEmpty());
}

// In a narrow chart only every k-th bar has a label; they are counted back
// from the latest bar, which always has one.
TEST(CostChartAxis, ThinnedLabelsEndAtTheLatestBar) {
  QWidget window;
  window.resize(360, 300);
  const QDate today(2026, 3, 2);
  auto* chart = new CostChart(&window, [today] { return today; });
  chart->setGeometry(0, 0, 360, 300);
  std::vector<TrendPoint> days;
  for (int d = 29; d >= 0; --d) {
    const std::string period = today.addDays(-d).toString("yyyy-MM-dd").toStdString();
    days.push_back(TrendPoint{period, 1, 1000, 0.0, {{"m", 1000}}});
  }
  chart->set_data(days, {}, PriceTable{{"m", 2.0}});
  window.show();
  QApplication::processEvents();

  auto* axis = qobject_cast<QCategoryAxis*>(chart->chart()->axes(Qt::Horizontal).value(0));
  ASSERT_NE(axis, nullptr);
  const QStringList labels = axis->categoriesLabels();
  ASSERT_GE(labels.size(), 2);
  ASSERT_LT(labels.size(), 30);  // thinned: 29 is prime, so no step from 2 up fits both ends
  EXPECT_EQ(labels.back(), "03-02");
  EXPECT_EQ(axis->endValue(labels.back()), 29.0);
  const double step = axis->endValue(labels[1]) - axis->endValue(labels[0]);
  for (int i = 1; i < labels.size(); ++i)
    EXPECT_EQ(axis->endValue(labels[i]) - axis->endValue(labels[i - 1]), step) << i;
}

// A chart of its own, with "today" at 2026-03-02, drawn from trends made up
// for the test.
class LegendChart {
 public:
  LegendChart() : chart_(new CostChart(&window_, [] { return QDate(2026, 3, 2); })) {
    window_.resize(1280, 800);
    chart_->setGeometry(0, 0, 1280, 800);
    window_.show();
  }
  CostChart* operator->() { return chart_; }

  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (QBarSet* set : chart_->series()->barSets()) out.push_back(set->label().toStdString());
    return out;
  }
  QBarSet* set(const QString& label) {
    for (QBarSet* set : chart_->series()->barSets())
      if (set->label() == label) return set;
    return nullptr;
  }

 private:
  QWidget window_;
  CostChart* chart_;
};

// One period in which model i of `models` used tokens[i].
TrendPoint period_of_models(const std::string& period, const std::vector<std::pair<std::string, std::int64_t>>& models) {
  TrendPoint point{period, 1, 0, 0.0, models};
  std::sort(point.models.begin(), point.models.end());
  for (const auto& [model, tokens] : models) point.tokens += tokens;
  return point;
}

struct FoldCase {
  const char* name;
  std::size_t priced;    // models m1.. with a price
  std::size_t unpriced;  // models u1.. without one
  ChartUnit unit;
  std::vector<std::string> named;
  std::vector<std::string> folded;
};

class ChartLegendFolding : public testing::TestWithParam<FoldCase> {};

// Model mN uses N x 100,000 tokens a day at price 10 - N, and m1 is used on
// the first day only, so the costs rank m5, m6, m4 (as costly as m6, fewer
// tokens), m7, m3, m8, m2, m9, m1: not the names' order, nor the tokens'
// (m9 first, m1 last). An unpriced model with 5,000,000 tokens a day is not
// drawn in the cost unit and the largest in the token unit.
TEST_P(ChartLegendFolding, NamesTheEightLargestAndFoldsTheRest) {
  const FoldCase& c = GetParam();
  PriceTable prices;
  std::vector<std::pair<std::string, std::int64_t>> used;
  for (std::size_t n = 1; n <= c.priced; ++n) {
    const std::string model = "m" + std::to_string(n);
    prices.set(model, 10.0 - static_cast<double>(n));
    used.emplace_back(model, static_cast<std::int64_t>(n) * 100'000);
  }
  for (std::size_t n = 1; n <= c.unpriced; ++n) used.emplace_back("u" + std::to_string(n), 5'000'000);
  // Two days, the second with every model but the first.
  const std::vector<TrendPoint> days = {period_of_models("2026-03-01", used),
                                        period_of_models("2026-03-02", {used.begin() + 1, used.end()})};

  LegendChart chart;
  chart->set_data(days, {}, prices);
  chart->set_unit(c.unit);
  EXPECT_EQ(chart->legend().named, c.named);
  EXPECT_EQ(chart->legend().folded, c.folded);

  std::vector<std::string> expected_labels = c.named;
  const QString other = chart_other_label(c.folded.size());
  if (!c.folded.empty()) expected_labels.push_back(other.toStdString());
  EXPECT_EQ(chart.labels(), expected_labels);
  if (c.folded.empty()) return;

  // The folded series holds the folded models' values, bar by bar.
  QBarSet* set = chart.set(other);
  ASSERT_NE(set, nullptr);
  const auto value = [&](const std::string& model, std::size_t bar) {
    for (const ModelShare& share : chart->data().bars[bar].shares)
      if (share.model == model)
        return c.unit == ChartUnit::cost ? share.cost_cny : static_cast<double>(share.tokens) / 1e6;
    return 0.0;
  };
  for (std::size_t bar : {28u, 29u}) {
    double sum = 0.0;
    for (const std::string& model : c.folded) sum += value(model, bar);
    EXPECT_DOUBLE_EQ(set->at(static_cast<int>(bar)), sum) << bar;
  }

  // Its legend entry lists the folded models when hovered.
  QLegendMarker* marker = nullptr;
  for (QLegendMarker* m : chart->chart()->legend()->markers(chart->series()))
    if (m->label() == other) marker = m;
  ASSERT_NE(marker, nullptr);
  emit marker->hovered(true);
  EXPECT_EQ(chart->hover_text(), chart->other_legend_text());
  for (const std::string& model : c.folded)
    EXPECT_TRUE(chart->hover_text().contains(QString::fromStdString(model) + ":")) << model;
  emit marker->hovered(false);
  EXPECT_TRUE(chart->hover_text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Chart, ChartLegendFolding,
    testing::Values(
        FoldCase{"eight_models_all_named", 8, 0, ChartUnit::cost,
                 {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}, {}},
        FoldCase{"nine_models_the_cheapest_folded", 9, 0, ChartUnit::cost,
                 {"m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}, {"m1"}},
        FoldCase{"nine_in_tokens_same_ranking", 9, 0, ChartUnit::tokens,
                 {"m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}, {"m1"}},
        FoldCase{"unpriced_ninth_not_drawn_for_cost", 8, 1, ChartUnit::cost,
                 {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}, {}},
        FoldCase{"unpriced_ninth_named_for_tokens", 8, 1, ChartUnit::tokens,
                 {"m2", "m3", "m4", "m5", "m6", "m7", "m8", "u1"}, {"m1"}},
        FoldCase{"eleven_in_tokens_fold_three_largest_first", 9, 2, ChartUnit::tokens,
                 {"m4", "m5", "m6", "m7", "m8", "m9", "u1", "u2"}, {"m3", "m2", "m1"}},
        FoldCase{"eleven_in_cost_fold_one", 9, 2, ChartUnit::cost,
                 {"m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}, {"m1"}}),
    [](const testing::TestParamInfo<FoldCase>& tested) { return std::string(tested.param.name); });

TEST(ChartLegendFolding, FoldedSegmentHoverListsItsModels) {
  PriceTable prices{{"a", 1.0}};
  std::vector<std::pair<std::string, std::int64_t>> used;
  for (char m = 'a'; m <= 'j'; ++m) {
    if (m != 'a') prices.set(std::string(1, m), 100.0);
    used.emplace_back(std::string(1, m), 1'000'000);
  }
  used.emplace_back("zz", 2'500'000);  // no price
  LegendChart chart;
  chart->set_data({period_of_models("2026-03-02", used)}, {}, prices);
  // b..i cost 100 each, j too but ranks after them by name; a costs 1; zz
  // has no price and no place in the cost unit.
  EXPECT_EQ(chart->legend().folded, (std::vector<std::string>{"j", "a"}));
  QBarSet* other = chart.set(chart_other_label(2));
  ASSERT_NE(other, nullptr);
  emit chart->series()->hovered(true, 29, other);
  EXPECT_EQ(chart->hover_text(),
            "2026-03-02 · 其他 (2 个模型)\nToken:2,000,000\n估算费用:101.00 元\n"
            "j:1,000,000 Token · 100.00 元\na:1,000,000 Token · 1.00 元");
}

// Rankings differ between the two views: the month view's costliest models
// are the day view's cheapest. A model keeps its colour through every
// switch, two models named in one legend never share one, and none takes
// the folded series' grey.
TEST(ChartColours, StayWithTheModelAcrossViewsAndUnits) {
  PriceTable prices;
  std::vector<std::pair<std::string, std::int64_t>> month_use, day_use;
  for (int n = 0; n < 12; ++n) {
    const std::string model = "model-" + std::to_string(n);
    prices.set(model, 1.0);
    month_use.emplace_back(model, (n + 1) * 1'000'000);
    day_use.emplace_back(model, (12 - n) * 100'000);
  }
  day_use.emplace_back("local-only", 90'000'000);  // unpriced: named for tokens only
  LegendChart chart;
  chart->set_data({period_of_models("2026-03-01", day_use)},
                  {period_of_models("2026-02", month_use), period_of_models("2026-03", day_use)}, prices);

  std::map<std::string, QColor> colour_of;
  for (ChartView view : {ChartView::day, ChartView::month, ChartView::day}) {
    for (ChartUnit unit : {ChartUnit::cost, ChartUnit::tokens, ChartUnit::cost}) {
      SCOPED_TRACE(testing::Message() << (view == ChartView::day ? "day " : "month ")
                                      << (unit == ChartUnit::cost ? "cost" : "tokens"));
      chart->set_view(view);
      chart->set_unit(unit);
      std::set<QRgb> seen;
      for (QBarSet* set : chart->series()->barSets()) {
        const std::string label = set->label().toStdString();
        if (set->label().startsWith(QStringLiteral("其他"))) {
          EXPECT_EQ(set->color(), chart_other_color());
          continue;
        }
        EXPECT_NE(set->color(), chart_other_color()) << label;
        EXPECT_TRUE(seen.insert(set->color().rgb()).second) << label << " shares a colour";
        const auto [it, first] = colour_of.try_emplace(label, set->color());
        EXPECT_EQ(it->second, set->color()) << label << " changed colour";
      }
      EXPECT_EQ(seen.size(), CHART_NAMED_MODELS);
    }
  }
  // Both views named models of their own: more than eight colours in use.
  EXPECT_GT(colour_of.size(), CHART_NAMED_MODELS);
  EXPECT_EQ(colour_of.count("local-only"), 1u);
}

TEST_F(CostChartTest, ExportWritesTheRecordsOfTheShownView) {
  start_on(QDate(2026, 2, 5));
  root_->findChild<QTabWidget*>("notebook")->setCurrentIndex(5);
  const std::string bom = "\xEF\xBB\xBF";

  struct Case {
    ChartView view;
    std::string content;
  };
  const Case cases[] = {
      {ChartView::day,
       bom + "日期,模型,Token,估算费用(元)\r\n"
             "2026-01-10,gpt-5.5,5000000,12.5\r\n"
             "2026-01-11,gpt-5.4,1000000,2.0\r\n"
             "2026-02-03,gpt-5.4,1400002,2.8\r\n"
             "2026-02-03,gpt-5.5,1234567,3.09\r\n"
             "2026-02-03,local-x,9999,0.0\r\n"},
      {ChartView::month,
       bom + "月份,模型,Token,估算费用(元)\r\n"
             "2025-11,gpt-5.4,3000000,6.0\r\n"
             "2026-01,gpt-5.4,1000000,2.0\r\n"
             "2026-01,gpt-5.5,5000000,12.5\r\n"
             "2026-02,gpt-5.4,1400002,2.8\r\n"
             "2026-02,gpt-5.5,1234567,3.09\r\n"
             "2026-02,local-x,9999,0.0\r\n"},
  };
  for (const Case& c : cases) {
    app_->chart->set_view(c.view);
    const std::filesystem::path target = app_dir_ / "chart.csv";
    scripted_.save_answers = {QString::fromStdString(target.string())};
    root_->findChild<QPushButton*>("export_button")->click();
    EXPECT_EQ(scripted_.proposed_names.back(), "费用图表.csv");
    EXPECT_EQ(read_text(target), c.content);
    EXPECT_EQ(app_->status_text(), "已导出:" + QString::fromStdString(target.string()));
  }
  EXPECT_TRUE(scripted_.boxes.empty());
}

TEST_F(CostChartTest, FailedRefreshKeepsWhatTheChartShowed) {
  start_on(QDate(2026, 2, 5));
  const std::vector<CsvRecord> before = app_->chart->export_rows();
  ASSERT_FALSE(before.empty());
  std::filesystem::remove(database());
  root_->findChild<QPushButton*>("refresh_button")->click();
  settle();
  ASSERT_EQ(scripted_.boxes.size(), 1u);
  EXPECT_EQ(app_->chart->export_rows(), before);
  EXPECT_EQ(app_->chart->series()->count(), 2);
}

}  // namespace
}  // namespace brelwick::test
