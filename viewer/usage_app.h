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

#include "counting/aggregation.h"
#include "counting/usage_read.h"
#include "formats/csv_writer.h"
#include "price_dialog.h"
#include "prices/price_file.h"
#include "prices/price_location.h"
#include "tab_export.h"
#include "viewer_dialogs.h"

class QLabel;
class QProgressBar;
class QTabWidget;

namespace brelwick {

class CostChart;
class SessionTab;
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

  // Builds the window's content on `window`, runs the first refresh and
  // arms the timer. `app_dir` is where prices.json lives.
  explicit UsageApp(QWidget* window, std::filesystem::path app_dir = price_dir(),
                    ViewerDialogs dialogs = default_dialogs());
  ~UsageApp() override;
  UsageApp(const UsageApp&) = delete;
  UsageApp& operator=(const UsageApp&) = delete;

  void refresh();
  // The timer's tick: a refresh, then the timer armed again.
  void auto_refresh();
  void export_csv();
  void open_price_settings();

  // Shows a snapshot: refills the three tables, replaces their export
  // copies and puts the totals in the status line.
  void show_snapshot(const UsageSnapshot& snapshot);

  // Shows the rate-limit windows of a snapshot as they stand at `now`, or
  // hides them when there is none.
  void show_quota(const std::optional<QuotaSnapshot>& quota, std::chrono::sys_seconds now);

  QString status_text() const;
  QTimer& timer() { return timer_; }
  // The open price dialog, if any.
  PriceDialog* price_dialog() const { return price_dialog_.data(); }

  // The main window the content was built on, and its tabs.
  QWidget* window() const { return window_; }
  QTabWidget* tab_widget() const { return tabs_; }

  bool loading = false;
  std::map<TabKey, std::vector<CsvRecord>> tab_data;
  std::map<TabKey, WrapTable*> tables;
  // The session tab, after the three tables, and the chart tab after it.
  SessionTab* session_tab = nullptr;
  CostChart* chart = nullptr;
  // The rate-limit windows in the top bar: a small bar and its text for the
  // primary and the secondary window, in a box hidden while there is no
  // snapshot.
  QWidget* quota_box = nullptr;
  QProgressBar* quota_bars[2] = {nullptr, nullptr};
  QLabel* quota_labels[2] = {nullptr, nullptr};
  // The time the quota texts are made for; tests pin it.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

 private:
  void build_ui();
  void add_tab(TabKey key, const QString& label, std::vector<QString> headings,
               std::vector<int> widths, std::set<int> numeric_cols);
  void fill_trend_tab(TabKey key, const std::vector<TrendPoint>& points);
  void add_session_tab();
  // The session tab's rows as they are shown, into a file of the user's choice.
  void export_sessions();
  void add_chart_tab();

  QWidget* window_;
  QTabWidget* tabs_ = nullptr;
  QLabel* status_label_ = nullptr;

  std::filesystem::path app_dir_;
  ViewerDialogs dialogs_;
  QTimer timer_;
  QPointer<PriceDialog> price_dialog_;
};

}  // namespace brelwick
