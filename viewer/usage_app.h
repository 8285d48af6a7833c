// The viewer's main window and its refresh cycle: three tabs of usage
// tables filled from the core at start, on the refresh button, every 60
// seconds and after a price change, with totals or the last failure in the
// status line.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "aggregation.h"
#include "csv_writer.h"
#include "data_sources.h"
#include "price_dialog.h"
#include "tab_export.h"
#include "usage_read.h"
#include "price_location.h"
#include "viewer_dialogs.h"

class QLabel;
class QProgressBar;
class QTabWidget;

namespace brelwick {

class CostChart;
class WrapTable;

// Everything one refresh reads, before anything is shown, and the prices
// the trends were costed with, for the chart.
struct UsageSnapshot : UsageRead {
  PriceTable prices;
};

// The core calls of one refresh, in order. Raises whatever they raise.
UsageSnapshot read_usage(const std::filesystem::path& app_dir);

// A QObject so that it is itself the receiver of its connections: none of
// them can outlive it.
class UsageApp : public QObject {
 public:
  static constexpr int REFRESH_INTERVAL_MS = 60000;

  // Builds the window's content on `root`, runs the first refresh and arms
  // the timer. `app_dir` is where prices.json lives.
  explicit UsageApp(QWidget* root, std::filesystem::path app_dir = price_dir(),
                    ViewerDialogs dialogs = default_dialogs());
  ~UsageApp() override;
  UsageApp(const UsageApp&) = delete;
  UsageApp& operator=(const UsageApp&) = delete;

  void refresh();
  void _auto_refresh();
  void export_csv();
  void open_price_settings();

  // Shows a snapshot: refills the three tables, replaces their export
  // copies and puts the totals in the status line.
  void _show(const UsageSnapshot& snapshot);

  // Shows the rate-limit windows of a snapshot as they stand at `now`, or
  // hides them when there is none.
  void _show_quota(const std::optional<QuotaSnapshot>& quota, std::chrono::sys_seconds now);

  QString status_text() const;
  QTimer& timer() { return timer_; }
  // The open price dialog, if any.
  PriceDialog* price_dialog() const { return price_dialog_.data(); }

  QWidget* root;
  bool loading = false;
  std::map<TabKey, std::vector<CsvRecord>> tab_data;
  QTabWidget* notebook = nullptr;
  std::map<TabKey, WrapTable*> tables;
  // The fourth tab, after the three tables.
  CostChart* chart = nullptr;
  // The status line: a QLabel whose text is set directly (there are no text
  // variables in Qt).
  QLabel* status_var = nullptr;
  // The rate-limit windows in the top bar: a small bar and its text for the
  // primary and the secondary window, in a box hidden while there is no
  // snapshot.
  QWidget* quota_box = nullptr;
  QProgressBar* quota_bars[2] = {nullptr, nullptr};
  QLabel* quota_labels[2] = {nullptr, nullptr};
  // The time the quota texts are made for; tests pin it.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

 private:
  void _build_ui();
  void _add_tab(TabKey key, const QString& label, std::vector<QString> headings,
                std::vector<int> widths, std::set<int> numeric_cols);
  void _fill_trend_tab(TabKey key, const std::vector<TrendPoint>& points);
  void _add_chart_tab();

  std::filesystem::path app_dir_;
  ViewerDialogs dialogs_;
  QTimer timer_;
  QPointer<PriceDialog> price_dialog_;
};

}  // namespace brelwick
