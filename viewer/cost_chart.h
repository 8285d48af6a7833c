// The fourth tab: estimated cost (or tokens) per day or month as stacked
// bars, one segment per model, drawn from the trends of the same refresh
// that fills the tables. It reads nothing itself.
#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "aggregation.h"
#include "csv_writer.h"
#include "data_sources.h"

class QBarSet;
class QChart;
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

  std::function<QDate()> today_;
  ChartView view_ = ChartView::day;
  ChartUnit unit_ = ChartUnit::cost;
  ChartData day_data_;
  ChartData month_data_;
  QChart* chart_ = nullptr;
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
