/*
 * Turns daily and monthly trend points into a stacked bar chart, its hover texts and export
 * records. set_data() builds the bars of both views and then one colour assignment across them, so
 * that a model's colour does not depend on the view or unit shown. redraw() ranks the current
 * view's models in the current unit, gives the leading ones a series each and sums the rest into
 * one. Changes made while the widget is hidden only mark the drawing stale; showing it or asking
 * for the chart catches up.
 */
#include "cost_chart.h"

#include <QBarSet>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QBarLegendMarker>
#include <QLabel>
#include <QLegend>
#include <QRadioButton>
#include <QStackedBarSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "formats/file_io.h"
#include "formats/number_format.h"
#include "qt_text.h"
#include "table_colors.h"
#include "viewer_fonts.h"

namespace brelwick {

namespace {

// Drawing, ranking and export below work from the shares, not from the bar's own cost and token
// totals.
ChartBar bar_of(const TrendPoint& point, const PriceTable& prices) {
  return {point.period, point.cost_cny, point.tokens, period_model_shares(point, prices)};
}

// Fills models and priced in step, so that an index means the same model in both. The map drops
// the repeats of a model found in several bars.
void collect_models(ChartData& data, const PriceTable& prices) {
  std::map<std::string, bool> models;  // ascending by name
  for (const ChartBar& bar : data.bars)
    for (const ModelShare& share : bar.shares) models.emplace(share.model, prices.contains(share.model));
  for (const auto& [model, priced] : models) {
    data.models.push_back(model);
    data.priced.push_back(priced);
  }
}

constexpr double MILLION = 1'000'000.0;

// A model's use over all bars of a view.
struct ModelUse {
  std::string model;
  double cost_cny = 0.0;
  std::int64_t tokens = 0;
};

std::map<std::string, ModelUse> use_by_model(const ChartData& data) {
  std::map<std::string, ModelUse> use;
  for (const ChartBar& bar : data.bars) {
    for (const ModelShare& share : bar.shares) {
      ModelUse& u = use[share.model];
      u.model = share.model;
      u.cost_cny += share.cost_cny;
      u.tokens = add_counts(u.tokens, share.tokens);
    }
  }
  return use;
}

// The models the unit draws, largest first in that unit (the other one
// breaks ties, then the name); a nan cost counts as the lowest, so that a
// model priced nan never pushes a real one out.
std::vector<ModelUse> ranked_models(const ChartData& data, ChartUnit unit) {
  const std::map<std::string, ModelUse> use = use_by_model(data);
  std::vector<ModelUse> ranked;
  for (std::size_t m = 0; m < data.models.size(); ++m) {
    if (unit == ChartUnit::cost && !data.priced[m]) continue;
    const auto found = use.find(data.models[m]);
    if (found != use.end()) ranked.push_back(found->second);
  }
  // Comparisons with nan are all false, which would break the strict ordering std::stable_sort
  // requires. As minus infinity, two nan costs are equal and fall through to tokens and name.
  const auto key = [](double cost) { return std::isnan(cost) ? -std::numeric_limits<double>::infinity() : cost; };
  const bool by_cost = unit == ChartUnit::cost;
  // In the cost unit, two models at 5.0 with 100 and 300 tokens put the one with 300 first. In the
  // token unit, cost is consulted only when the tokens are equal.
  std::stable_sort(ranked.begin(), ranked.end(), [&key, by_cost](const ModelUse& a, const ModelUse& b) {
    const bool cost_differs = key(a.cost_cny) != key(b.cost_cny);
    if (by_cost && cost_differs) return key(a.cost_cny) > key(b.cost_cny);
    if (a.tokens != b.tokens) return a.tokens > b.tokens;
    if (cost_differs) return key(a.cost_cny) > key(b.cost_cny);
    return a.model < b.model;
  });
  return ranked;
}

// A single arg() call replaces all markers in one pass, so a model name that itself contains "%2"
// is shown as it is.
QString use_line(const std::string& model, std::int64_t tokens, double cost) {
  return QStringLiteral("%1:%2 Token · %3 元")
      .arg(qtext(model), qtext(format_grouped(tokens)), qtext(format_two_decimals(cost)));
}

}  // namespace

ChartData day_chart_data(const std::vector<TrendPoint>& days, const PriceTable& prices,
                         QDate today) {
  ChartData data;
  data.bars.reserve(CHART_DAYS);
  // The window includes today, hence 29 days back: for 2026-03-30 it starts at 2026-03-01.
  const QDate first = today.addDays(-(CHART_DAYS - 1));
  // Period names sort chronologically, so the window starts at the first
  // period not before its first day.
  const std::string first_name = first.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  auto it = std::lower_bound(days.begin(), days.end(), first_name,
                             [](const TrendPoint& p, const std::string& name) { return p.period < name; });
  // Walks the calendar and the trend list side by side, `it` only moving forward, which needs
  // `days` in ascending order. Periods that sort before the current day are skipped, so a repeated
  // period counts once, by its first entry.
  for (QDate day = first; day <= today; day = day.addDays(1)) {
    const std::string name = day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    while (it != days.end() && it->period < name) ++it;
    if (it != days.end() && it->period == name) {
      data.bars.push_back(bar_of(*it, prices));
    } else {
      data.bars.push_back({name, 0.0, 0, {}});
    }
  }
  collect_models(data, prices);
  return data;
}

ChartData month_chart_data(const std::vector<TrendPoint>& months, const PriceTable& prices) {
  ChartData data;
  // Of 30 months the last 24 are taken, from index 6 on; a shorter list is taken whole, and an
  // empty one gives no bars. Unlike in the day view, a month missing from the list gets no empty
  // bar.
  const std::size_t shown = std::min<std::size_t>(months.size(), CHART_MONTHS);
  data.bars.reserve(shown);
  for (auto it = months.end() - static_cast<std::ptrdiff_t>(shown); it != months.end(); ++it)
    data.bars.push_back(bar_of(*it, prices));
  collect_models(data, prices);
  return data;
}

// Cuts the ranking after CHART_NAMED_MODELS: of 11 models 8 are named and 3 folded. Only the named
// ones are sorted again, so `folded` keeps the ranking of the unit.
ChartLegend chart_legend(const ChartData& data, ChartUnit unit) {
  ChartLegend legend;
  for (ModelUse& use : ranked_models(data, unit)) {
    if (legend.named.size() < CHART_NAMED_MODELS)
      legend.named.push_back(std::move(use.model));
    else
      legend.folded.push_back(std::move(use.model));
  }
  std::sort(legend.named.begin(), legend.named.end());
  return legend;
}

// Colours a graph greedily, its edges joining models named in the same legend. All four legends,
// two views times two units, go in together; a model folded wherever it appears gets no slot.
std::map<std::string, std::size_t> chart_color_slots(const ChartData& day, const ChartData& month) {
  const ChartLegend legends[] = {chart_legend(month, ChartUnit::tokens), chart_legend(month, ChartUnit::cost),
                                 chart_legend(day, ChartUnit::tokens), chart_legend(day, ChartUnit::cost)};
  // The models that shows next to each model in some legend.
  std::map<std::string, std::set<std::string>> neighbours;
  for (const ChartLegend& legend : legends)
    for (const std::string& model : legend.named)
      neighbours[model].insert(legend.named.begin(), legend.named.end());

  // The costliest models get the first colours: models in the order of
  // their best place in any ranking, then by name.
  std::map<std::string, std::size_t> best_place;
  // Only places that earn a name count, and they start at zero: a model fifth in monthly tokens
  // and second in daily cost gets min(4, 1) = 1.
  for (const ChartData* data : {&month, &day}) {
    for (ChartUnit unit : {ChartUnit::tokens, ChartUnit::cost}) {
      const std::vector<ModelUse> ranked = ranked_models(*data, unit);
      for (std::size_t i = 0; i < ranked.size() && i < CHART_NAMED_MODELS; ++i) {
        auto [it, created] = best_place.try_emplace(ranked[i].model, i);
        if (!created) it->second = std::min(it->second, i);
      }
    }
  }
  std::vector<std::pair<std::size_t, std::string>> order;
  for (const auto& [model, place] : best_place) order.emplace_back(place, model);
  std::sort(order.begin(), order.end());

  // Each model takes the first slot that no model beside it in a legend has
  // taken yet. A model has at most 4 x 7 such neighbours, so the slots stay
  // below 29, and the palette has a colour for every slot.
  std::map<std::string, std::size_t> slot_of;
  // With A and B in one legend, B and C in another, and that order, A gets 0, B gets 1 and C gets
  // 0 again, as it never appears beside A. `neighbours` lists the model itself too, which changes
  // nothing because it has no slot yet.
  for (const auto& [place, model] : order) {
    std::set<std::size_t> taken;
    for (const std::string& other : neighbours[model])
      if (const auto found = slot_of.find(other); found != slot_of.end()) taken.insert(found->second);
    std::size_t slot = 0;
    while (taken.count(slot) != 0) ++slot;
    slot_of[model] = slot;
  }
  return slot_of;
}

QColor chart_slot_color(std::size_t slot) {
  // Qualitative colours, the strong ones first; none of them grey, which
  // belongs to the folded series.
  static const QColor colors[] = {
      QColor("#4e79a7"), QColor("#f28e2b"), QColor("#59a14f"), QColor("#e15759"), QColor("#b07aa1"),
      QColor("#76b7b2"), QColor("#edc948"), QColor("#9c755f"), QColor("#ff9da7"), QColor("#a0cbe8"),
      QColor("#ffbe7d"), QColor("#8cd17d"), QColor("#b6992d"), QColor("#499894"), QColor("#d37295"),
      QColor("#d4a6c8"), QColor("#86bcb6"), QColor("#f1ce63"),
  };
  // The table covers slots 0 to 17. Slot 18 gives 18 x 137.507764 = 2475.14, which is 315.14
  // modulo 360, so hue 315.
  if (slot < std::size(colors)) return colors[slot];
  // Beyond the table: hues a golden angle apart, all different.
  const double hue = std::fmod(static_cast<double>(slot) * 137.507764, 360.0);
  return QColor::fromHsv(static_cast<int>(hue), 150, 205);
}

QColor chart_other_color() { return QColor("#bab0ac"); }

QString chart_other_label(std::size_t count) {
  return QStringLiteral("其他 (%1 个模型)").arg(static_cast<qulonglong>(count));
}

CsvRecord chart_export_header(ChartView view) {
  return {std::string(view == ChartView::day ? "日期" : "月份"), std::string("模型"),
          std::string("Token"), std::string("估算费用(元)")};
}

// A day without use adds no record, and models the chart folds are still listed by name. Each
// share is rounded by itself, so a period's records may not add up exactly to its rounded total.
std::vector<CsvRecord> chart_export_rows(const ChartData& data) {
  std::vector<CsvRecord> rows;
  for (const ChartBar& bar : data.bars)
    for (const ModelShare& share : bar.shares)
      rows.push_back({bar.period, share.model, share.tokens, round_cents(share.cost_cny)});
  return rows;
}

// `view` only picks the header's first column, so `rows` must come from that same view.
void write_chart_csv(const std::filesystem::path& path, ChartView view,
                     const std::vector<CsvRecord>& rows) {
  std::vector<CsvRecord> records;
  records.reserve(rows.size() + 1);
  records.push_back(chart_export_header(view));
  records.insert(records.end(), rows.begin(), rows.end());
  write_file(path, csv_text(records));
}

CostChart::CostChart(QWidget* parent, std::function<QDate()> today)
    : QWidget(parent), today_(std::move(today)) {
  setObjectName(QStringLiteral("cost_chart"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 0);
  layout->setSpacing(4);

  auto* switches = new QHBoxLayout;
  switches->setContentsMargins(6, 0, 6, 0);
  auto make_button = [this](const QString& text, const char* name) {
    auto* button = new QRadioButton(text, this);
    button->setObjectName(QLatin1String(name));
    return button;
  };
  day_button_ = make_button(QStringLiteral("按天(近 30 天)"), "chart_day");
  month_button_ = make_button(QStringLiteral("按月(近 24 个月)"), "chart_month");
  cost_button_ = make_button(QStringLiteral("费用(元)"), "chart_cost");
  token_button_ = make_button(QStringLiteral("Token"), "chart_tokens");
  // Radio buttons with the same parent exclude one another; without the two groups, choosing a
  // unit would uncheck the period.
  auto* view_group = new QButtonGroup(this);
  view_group->addButton(day_button_);
  view_group->addButton(month_button_);
  auto* unit_group = new QButtonGroup(this);
  unit_group->addButton(cost_button_);
  unit_group->addButton(token_button_);
  // Checked before the signals are connected, so neither set_view() nor set_unit() runs here. The
  // two choices must match the initial values of view_ and unit_.
  day_button_->setChecked(true);
  cost_button_->setChecked(true);

  switches->addWidget(new QLabel(QStringLiteral("周期:"), this));
  switches->addWidget(day_button_);
  switches->addWidget(month_button_);
  switches->addSpacing(24);
  switches->addWidget(new QLabel(QStringLiteral("单位:"), this));
  switches->addWidget(cost_button_);
  switches->addWidget(token_button_);
  switches->addStretch(1);
  layout->addLayout(switches);

  chart_ = new QChart;
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setTitleFont(viewer_font(9, true));
  // One entry a line at the side: each name gets the legend's whole width,
  // where a row under the plot would share it out and cut long names.
  chart_->legend()->setAlignment(Qt::AlignRight);
  chart_->legend()->setFont(viewer_font(9, false));
  chart_->setBackgroundRoundness(0);
  // The light look is the chart's own; a dark palette recolours it.
  light_background_ = chart_->backgroundBrush();
  chart_view_ = new QChartView(chart_, this);
  chart_view_->setObjectName(QStringLiteral("chart_view"));
  chart_view_->setRenderHint(QPainter::Antialiasing);
  layout->addWidget(chart_view_, 1);
  recolor();

  // `toggled` also fires for the button being switched off; only the one switched on carries the
  // new choice.
  connect(day_button_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_view(ChartView::day);
  });
  connect(month_button_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_view(ChartView::month);
  });
  connect(cost_button_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_unit(ChartUnit::cost);
  });
  connect(token_button_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) set_unit(ChartUnit::tokens);
  });
  connect(chart_, &QChart::plotAreaChanged, this, [this] { thin_axis_labels(); });
}

// The colour slots need both data sets, so they follow them. today_ is asked here and not when
// drawing, so the day window stays put until the next set_data(), even past midnight.
void CostChart::set_data(const std::vector<TrendPoint>& days,
                         const std::vector<TrendPoint>& months, const PriceTable& prices) {
  day_data_ = day_chart_data(days, prices, today_());
  month_data_ = month_chart_data(months, prices);
  color_slots_ = chart_color_slots(day_data_, month_data_);
  update_chart();
}

void CostChart::set_view(ChartView view) {
  if (view == view_) return;
  // Stored before setChecked(), whose toggled signal calls set_view() again: the nested call finds
  // the view unchanged and returns, so the chart is updated once. set_unit() relies on the same
  // order.
  view_ = view;
  (view == ChartView::day ? day_button_ : month_button_)->setChecked(true);
  update_chart();
}

void CostChart::set_unit(ChartUnit unit) {
  if (unit == unit_) return;
  unit_ = unit;
  (unit == ChartUnit::cost ? cost_button_ : token_button_)->setChecked(true);
  update_chart();
}

// An index outside the bars gives an empty text. A model without a share in the bar reads as zero
// tokens and zero cost.
QString CostChart::segment_text(int bar, const std::string& model) const {
  const ChartData& d = data();
  if (bar < 0 || static_cast<std::size_t>(bar) >= d.bars.size()) return {};
  const ChartBar& b = d.bars[static_cast<std::size_t>(bar)];
  std::int64_t tokens = 0;
  double cost = 0.0;
  for (const ModelShare& share : b.shares) {
    if (share.model == model) {
      tokens = share.tokens;
      cost = share.cost_cny;
    }
  }
  return QStringLiteral("%1 · %2\nToken:%3\n估算费用:%4 元")
      .arg(qtext(b.period), qtext(model), qtext(format_grouped(tokens)),
           qtext(format_two_decimals(cost)));
}

// The outer loop runs over the folded models, so the lines keep the ranking of the whole view, not
// one of this bar. The label counts every folded model, even those that have no line here.
QString CostChart::other_segment_text(int bar) const {
  const ChartData& d = data();
  if (bar < 0 || static_cast<std::size_t>(bar) >= d.bars.size() || legend_.folded.empty()) return {};
  const ChartBar& b = d.bars[static_cast<std::size_t>(bar)];
  std::int64_t tokens = 0;
  double cost = 0.0;
  QString lines;
  for (const std::string& model : legend_.folded) {
    for (const ModelShare& share : b.shares) {
      if (share.model != model) continue;
      tokens = add_counts(tokens, share.tokens);
      cost += share.cost_cny;
      lines += QStringLiteral("\n") + use_line(model, share.tokens, share.cost_cny);
    }
  }
  return QStringLiteral("%1 · %2\nToken:%3\n估算费用:%4 元")
             .arg(qtext(b.period), chart_other_label(legend_.folded.size()), qtext(format_grouped(tokens)),
                  qtext(format_two_decimals(cost))) +
         lines;
}

QString CostChart::other_legend_text() const {
  if (legend_.folded.empty()) return {};
  const std::map<std::string, ModelUse> use = use_by_model(data());
  QString text = chart_other_label(legend_.folded.size());
  for (const std::string& model : legend_.folded) {
    // at() throws for a missing name, so legend_ must stem from the data of the current view, as
    // it does after redraw().
    const ModelUse& u = use.at(model);
    text += QStringLiteral("\n") + use_line(model, u.tokens, u.cost_cny);
  }
  return text;
}

// The flag stays set while the widget is hidden, so several changes in a row cost a single redraw
// later.
void CostChart::update_chart() {
  stale_ = true;
  if (isVisible()) redraw();
}

void CostChart::showEvent(QShowEvent* event) {
  ensure_drawn();
  QWidget::showEvent(event);
}

void CostChart::redraw() {
  stale_ = false;
  hover_text_.clear();
  // This deletes the series together with its bar sets, so series_ and other_set_ must both be set
  // anew below.
  chart_->removeAllSeries();
  // removeAxis() hands ownership back to the caller, hence the delete. axes() returns a separate
  // list, so removing axes inside the loop does not disturb it.
  for (QAbstractAxis* axis : chart_->axes()) {
    chart_->removeAxis(axis);
    delete axis;
  }
  series_ = nullptr;
  // A computed step is at least 1, so 0 makes thin_axis_labels() fill the new axis even if the
  // step comes out as before.
  label_step_ = 0;

  const ChartData& d = data();
  const bool daily = view_ == ChartView::day;
  const bool cost = unit_ == ChartUnit::cost;

  QString title = daily ? QStringLiteral("近 30 天每日") : QStringLiteral("每月");
  title += cost ? QStringLiteral("估算费用(元)") : QStringLiteral("Token(百万)");
  if (!d.bars.empty()) {
    title += QStringLiteral(" · %1 至 %2").arg(qtext(d.bars.front().period),
                                              qtext(d.bars.back().period));
  }
  chart_->setTitle(title);

  series_ = new QStackedBarSeries;
  series_->setBarWidth(0.7);
  std::vector<double> totals(d.bars.size(), 0.0);
  legend_ = chart_legend(d, unit_);
  other_set_ = nullptr;
  const auto value_of = [cost](const ModelShare& share) {
    return cost ? share.cost_cny : static_cast<double>(share.tokens) / MILLION;
  };
  // One series of the bars' values for the models `in`, which decides for
  // each model whether the series holds it.
  const auto add_set = [&](QBarSet* set, const QColor& color, const auto& in) {
    set->setColor(color);
    set->setBorderColor(color);
    QList<qreal> values;
    values.reserve(static_cast<qsizetype>(d.bars.size()));
    // The set needs a value for every bar, 0.0 where its models have no use, because the series
    // matches values to bars by index. The totals collect the height of each stack for the y
    // range.
    for (std::size_t b = 0; b < d.bars.size(); ++b) {
      double value = 0.0;
      for (const ModelShare& share : d.bars[b].shares)
        if (in(share.model)) value += value_of(share);
      values << value;
      totals[b] += value;
    }
    set->append(values);
    series_->append(set);
  };
  for (const std::string& model : legend_.named) {
    const auto slot = color_slots_.find(model);
    add_set(new QBarSet(qtext(model)), chart_slot_color(slot != color_slots_.end() ? slot->second : 0),
            [&model](const std::string& name) { return name == model; });
  }
  if (!legend_.folded.empty()) {
    const std::unordered_set<std::string> folded(legend_.folded.begin(), legend_.folded.end());
    other_set_ = new QBarSet(chart_other_label(folded.size()));
    add_set(other_set_, chart_other_color(), [&folded](const std::string& name) { return folded.count(name) != 0; });
  }
  // The series must be in the chart before its legend markers exist and before an axis can be
  // attached to it.
  chart_->addSeries(series_);
  connect(series_, &QStackedBarSeries::hovered, this,
          [this](bool status, int index, QBarSet* set) { on_hovered(status, index, set); });
  // The legend entry of the folded series names the models in it.
  for (QLegendMarker* marker : chart_->legend()->markers(series_)) {
    auto* bar_marker = qobject_cast<QBarLegendMarker*>(marker);
    if (bar_marker != nullptr && other_set_ != nullptr && bar_marker->barset() == other_set_)
      connect(marker, &QLegendMarker::hovered, this, [this](bool status) { on_other_marker_hovered(status); });
  }

  auto* x = new QCategoryAxis;
  x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  x->setTitleText(daily ? QStringLiteral("日期") : QStringLiteral("月份"));
  x->setTitleFont(viewer_font(9, true));
  x->setLabelsFont(viewer_font(9, false));
  x->setGridLineVisible(false);
  // Bars are centred on 0, 1, 2 and so on, so half a unit at either end shows the outer ones
  // whole: 30 bars give -0.5 to 29.5. No bars count as one, which avoids an empty range.
  x->setRange(-0.5, static_cast<double>(std::max<std::size_t>(d.bars.size(), 1)) - 0.5);
  x->setStartValue(-0.5);
  chart_->addAxis(x, Qt::AlignBottom);
  series_->attachAxis(x);

  auto* y = new QValueAxis;
  y->setTitleText(cost ? QStringLiteral("估算费用(元)") : QStringLiteral("Token(百万)"));
  y->setTitleFont(viewer_font(9, true));
  y->setLabelsFont(viewer_font(9, false));
  const double top = totals.empty() ? 0.0 : *std::max_element(totals.begin(), totals.end());
  // The tallest stack gets 5 % of headroom: 200 gives 210, before applyNiceNumbers() adjusts range
  // and ticks. Without bars, without use or with a maximum that is not finite, the axis starts
  // from 0 to 1.
  y->setRange(0.0, top > 0.0 && std::isfinite(top) ? top * 1.05 : 1.0);
  y->applyNiceNumbers();
  // As many decimals as the tick interval needs, so that no two ticks read
  // the same; amounts always show cents.
  const double interval = (y->max() - y->min()) / std::max(1, y->tickCount() - 1);
  // An interval of 0.05 gives 1.30, so 2 decimals; 20 gives -1.30, rounded up to -1 and clamped to
  // 0 for tokens or 2 for cost. Subtracting 1e-9 keeps a rounding error from lifting 0.1 from 1
  // decimal to 2.
  const int needed = interval > 0.0 ? static_cast<int>(std::ceil(-std::log10(interval) - 1e-9)) : 0;
  const int decimals = std::clamp(needed, cost ? 2 : 0, 6);
  y->setLabelFormat(QStringLiteral("%.") + QString::number(decimals) + QStringLiteral("f"));
  chart_->addAxis(y, Qt::AlignLeft);
  series_->attachAxis(y);
  recolor();

  chart_->legend()->setVisible(series_->count() > 0);
  thin_axis_labels();
}

// Runs at the end of redraw() and whenever the plot area changes, for instance on a resize;
// between the removal of the old axes and the adding of new ones it finds none and returns.
void CostChart::thin_axis_labels() {
  const auto axes = chart_->axes(Qt::Horizontal);
  if (axes.isEmpty()) return;
  auto* axis = static_cast<QCategoryAxis*>(axes.front());
  const ChartData& d = data();
  const bool daily = view_ == ChartView::day;
  const auto label = [daily](const std::string& period) {
    // A day is shown without its year, which the title gives.
    return daily ? qtext(period).mid(5) : qtext(period);
  };

  // Every k-th bar gets a label, k the smallest that leaves a gap between
  // two labels at the plot's present width; the latest bar always has one.
  const QFontMetrics metrics(axis->labelsFont());
  const int widest = metrics.horizontalAdvance(daily ? QStringLiteral("12-31")
                                                     : QStringLiteral("2026-12"));
  const double per_bar =
      chart_->plotArea().width() / static_cast<double>(std::max<std::size_t>(d.bars.size(), 1));
  int step = 1;
  // For example, 600 px for 30 bars is 20 px a bar; a label of 33 px plus the 12 px gap needs 2.25
  // bars, so the step is 3.
  if (per_bar > 0.0) step = std::max(1, static_cast<int>(std::ceil((widest + 12) / per_bar)));
  if (step == label_step_) return;
  // Stored before the labels change: if that moves the plot area and calls this method again, the
  // nested call returns above as long as the step is the same.
  label_step_ = step;

  for (const QString& name : axis->categoriesLabels()) axis->remove(name);
  // Categories go in ascending order of their end values.
  const int count = static_cast<int>(d.bars.size());
  // Starting at the remainder makes the last label fall on the last bar: 30 bars with step 3 start
  // at 29 % 3 = 2 and run 2, 5, up to 29. The axis needs unique labels, which month and day are
  // within 30 days.
  for (int b = count > 0 ? (count - 1) % step : 0; b < count; b += step)
    axis->append(label(d.bars[static_cast<std::size_t>(b)].period), b);
}

void CostChart::on_hovered(bool status, int index, QBarSet* set) {
  if (!status || set == nullptr) {
    hover_text_.clear();
    QToolTip::hideText();
    return;
  }
  // The folded series is told apart by its pointer, since its label is no model name. For the
  // others the label is the model name, and it must come back from QString unchanged for
  // segment_text() to find the share.
  hover_text_ = set == other_set_ ? other_segment_text(index) : segment_text(index, set->label().toStdString());
  QToolTip::showText(QCursor::pos(), hover_text_, chart_view_);
}

void CostChart::on_other_marker_hovered(bool status) {
  if (!status) {
    hover_text_.clear();
    QToolTip::hideText();
    return;
  }
  hover_text_ = other_legend_text();
  QToolTip::showText(QCursor::pos(), hover_text_, chart_view_);
}

}  // namespace brelwick

namespace brelwick {

// Follows a switch between light and dark while the chart exists; only colours are set, the series
// and axes stay.
void CostChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolor();
}

// redraw() has to call this each time because its axes are new and know nothing of the palette. At
// construction there are no axes yet, so only background, title and legend are affected.
void CostChart::recolor() {
  const QPalette& p = palette();
  const bool dark = is_dark_palette(p);
  const QColor text = dark ? p.color(QPalette::WindowText) : QColor(Qt::black);
  const QColor lines = dark ? mix_colors(p.color(QPalette::Window), text, 0.3) : QColor(0xd3, 0xd3, 0xd3);
  // Set in both cases, so that going back to a light palette restores the brush saved in the
  // constructor.
  chart_->setBackgroundBrush(dark ? QBrush(p.color(QPalette::Window)) : light_background_);
  if (!dark) return;  // the rest keeps the chart's own light colours
  chart_->setTitleBrush(text);
  chart_->legend()->setLabelColor(text);
  for (QAbstractAxis* axis : chart_->axes()) {
    axis->setLabelsBrush(text);
    axis->setTitleBrush(text);
    axis->setLinePenColor(lines);
    axis->setGridLineColor(lines);
  }
}

}  // namespace brelwick
