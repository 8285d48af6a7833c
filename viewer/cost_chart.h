// The fourth tab: estimated cost (or tokens) per day or month as stacked
// bars, one segment per model, drawn from the trends of the same refresh
// that fills the tables. It reads nothing itself.
#pragma once

#include <QDate>
#include <QString>
#include <QBrush>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "counting/aggregation.h"
#include "formats/csv_writer.h"
#include "prices/price_file.h"

class QBarSet;
class QChart;
class QColor;
class QChartView;
class QRadioButton;
class QStackedBarSeries;

namespace brelwick {

// How many periods each view shows.
inline constexpr int CHART_DAYS = 30;
inline constexpr int CHART_MONTHS = 24;

enum class ChartView { day, month };
enum class ChartUnit { cost, tokens };

// One bar: a period and its models' parts, ascending by model name.
struct ChartBar {
  std::string period;
  double cost_cny = 0.0;  // the trend record's rounded cost; 0.0 for a day without use
  std::int64_t tokens = 0;
  std::vector<ModelShare> shares;
};

struct ChartData {
  std::vector<ChartBar> bars;  // earliest first
  // Every model with use in any bar, ascending, and whether it has a price.
  std::vector<std::string> models;
  std::vector<bool> priced;
};

// The CHART_DAYS calendar days up to and including `today`, earliest first,
// a day without use as a bar without parts. `days` is build_trend's daily
// list (ascending); days outside the window are left out.
ChartData day_chart_data(const std::vector<TrendPoint>& days, const PriceTable& prices,
                         QDate today);

// The last CHART_MONTHS months that have use, earliest first.
ChartData month_chart_data(const std::vector<TrendPoint>& months, const PriceTable& prices);

// How many models the legend names; the others of the view are drawn as one
// series "其他 (N 个模型)".
inline constexpr std::size_t CHART_NAMED_MODELS = 8;

// The series of one view in one unit.
struct ChartLegend {
  std::vector<std::string> named;   // a series and a colour each, ascending by name
  std::vector<std::string> folded;  // together in one series, costliest first
};

// The models the unit draws (in the cost unit the priced ones, since an
// unpriced model costs nothing; in the token unit all), ranked by what the
// unit shows of them over the view's bars (cost, or tokens), the other
// measure and then the name breaking ties: the first CHART_NAMED_MODELS
// by name, the rest folded. So the folded series holds the smallest
// segments of the bars shown, and a heavily used model without a price
// keeps its name in the token unit.
ChartLegend chart_legend(const ChartData& data, ChartUnit unit);

// A colour slot for every model that some legend of the two views names,
// in either unit: a model keeps its slot whatever view and unit are shown,
// and no two models named in one legend share a slot.
std::map<std::string, std::size_t> chart_color_slots(const ChartData& day, const ChartData& month);
QColor chart_slot_color(std::size_t slot);
// The colour of the folded series, apart from every slot's.
QColor chart_other_color();
// "其他 (N 个模型)".
QString chart_other_label(std::size_t count);

// The file the chart tab exports: one record per bar and model of that bar,
// in bar order and then by model name; the cost of a record is its part
// rounded to cents.
inline const QString CHART_FILE_NAME = QStringLiteral("费用图表.csv");
CsvRecord chart_export_header(ChartView view);
std::vector<CsvRecord> chart_export_rows(const ChartData& data);
void write_chart_csv(const std::filesystem::path& path, ChartView view,
                     const std::vector<CsvRecord>& rows);

class CostChart : public QWidget {
  Q_OBJECT

 protected:
  void changeEvent(QEvent* event) override;

 public:
  // `today` gives the local date that ends the day view.
  explicit CostChart(QWidget* parent, std::function<QDate()> today = &QDate::currentDate);

  // Takes the trends and prices of a successful refresh and redraws.
  void set_data(const std::vector<TrendPoint>& days, const std::vector<TrendPoint>& months,
                const PriceTable& prices);
  void set_clock(std::function<QDate()> today) { today_ = std::move(today); }

  void set_view(ChartView view);
  void set_unit(ChartUnit unit);
  ChartView view() const { return view_; }
  ChartUnit unit() const { return unit_; }

  // What the current view shows, and the file records of it.
  const ChartData& data() const { return view_ == ChartView::day ? day_data_ : month_data_; }
  std::vector<CsvRecord> export_rows() const { return chart_export_rows(data()); }

  // The hover text of a segment: period, model, tokens and cost.
  QString segment_text(int bar, const std::string& model) const;
  // The hover text of a segment of the folded series: period, the series'
  // tokens and cost in that period, then each folded model that has use in
  // it.
  QString other_segment_text(int bar) const;
  // The hover text of the folded series' legend entry: every folded model
  // with its tokens and cost over the view.
  QString other_legend_text() const;
  // What the current view and unit draw.
  const ChartLegend& legend() const { return legend_; }
  // The text of the last hover, empty once the pointer left the segment.
  QString hover_text() const { return hover_text_; }

  // The drawn chart, brought up to date first if it is behind.
  QChart* chart() {
    ensure_drawn();
    return chart_;
  }
  QStackedBarSeries* series() {
    ensure_drawn();
    return series_;
  }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Draws now when the chart is on screen; otherwise when it is next shown
  // (or looked at), so that a refresh behind another tab only keeps the
  // data.
  void update_chart();
  void ensure_drawn() {
    if (stale_) redraw();
  }
  void redraw();
  void thin_axis_labels();
  void on_hovered(bool status, int index, QBarSet* set);
  void on_other_marker_hovered(bool status);

  std::function<QDate()> today_;
  ChartView view_ = ChartView::day;
  ChartUnit unit_ = ChartUnit::cost;
  ChartData day_data_;
  ChartData month_data_;
  std::map<std::string, std::size_t> color_slots_;
  ChartLegend legend_;
  QBarSet* other_set_ = nullptr;
  QChart* chart_ = nullptr;
  QBrush light_background_;
  // The chart's background, texts and lines in the palette's colours.
  void recolor();
  QChartView* chart_view_ = nullptr;
  QStackedBarSeries* series_ = nullptr;
  QRadioButton* day_button_ = nullptr;
  QRadioButton* month_button_ = nullptr;
  QRadioButton* cost_button_ = nullptr;
  QRadioButton* token_button_ = nullptr;
  QString hover_text_;
  int label_step_ = 0;
  bool stale_ = true;
};

}  // namespace brelwick
