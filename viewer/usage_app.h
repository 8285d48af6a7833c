// The viewer's main window and its refresh cycle: tabs of usage
// tables filled from the core at start, on the refresh button, every 60
// seconds and after a price change, with totals or the last failure in the
// status line. The core's read runs on a worker thread; the window stays
// responsive and keeps what it shows until the read's result arrives.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/report_guard.h"
#include "client/index_location.h"
#include "counting/aggregation.h"
#include "counting/log_cache.h"
#include "counting/period_glance.h"
#include "counting/spend_range.h"
#include "counting/usage_read.h"
#include "formats/csv_writer.h"
#include "price_dialog.h"
#include "prices/price_file.h"
#include "prices/price_location.h"
#include "quota_notices.h"
#include "range_bar.h"
#include "session_tab.h"
#include "tab_export.h"
#include "viewer_dialogs.h"

class QLabel;
class QPushButton;
class QProgressBar;
class QStackedWidget;
class QTabWidget;

namespace brelwick {

class CostChart;
class LiveWatch;
class WrapTable;

// Everything one refresh reads, before anything is shown, and the prices
// the trends were costed with, for the chart.
struct UsageSnapshot : UsageRead {
  PriceTable prices;
  // The data home the read looked in (its index is `database`).
  std::filesystem::path codex_home;
};

// What one refresh reads from. The data home and the lookup environment
// come from the process's environment, which only the event thread reads;
// they are fixed when the refresh starts, so that the read on the worker
// depends on nothing the window shares.
struct UsageRequest {
  std::filesystem::path codex_home;
  // Why the data home could not be determined; the read then fails with it.
  std::exception_ptr home_failure;
  LookupEnvironment env;
  std::filesystem::path app_dir;  // where prices.json lives
  // Set when the window goes away: a read that looks at it may give up.
  std::shared_ptr<const std::atomic<bool>> stop;
  // What the window's last read found in each log; the read takes from it
  // what has not changed and leaves what it found. None: every log is read.
  std::shared_ptr<LogCache> cache;
};

UsageRequest usage_request(const std::filesystem::path& app_dir);
// The same with a data home the user chose in the window: it stands in for
// the default one, but CODEX_HOME still wins when it is set.
UsageRequest usage_request(const std::filesystem::path& app_dir, const std::filesystem::path& chosen_home);

// The data home a read uses: CODEX_HOME when set and not empty, else the
// chosen one when there is one, else the default. Raises what
// find_codex_home raises.
std::filesystem::path data_home(const std::filesystem::path& chosen_home);

// The core calls of one refresh, in order. Raises whatever they raise.
UsageSnapshot read_snapshot(const UsageRequest& request);
UsageSnapshot read_snapshot(const std::filesystem::path& app_dir);

// A snapshot with everything the tabs show of it already made: the table
// texts, the export copies and the session tab's rows. Made on the worker,
// so that showing it on the event thread is little more than handing over.
struct PreparedSnapshot {
  UsageSnapshot snapshot;
  std::vector<WrapTable::Row> project_rows;
  std::vector<ProjectRecord> project_records;
  std::vector<WrapTable::Row> day_rows;
  std::vector<CsvRecord> day_export;
  std::vector<WrapTable::Row> month_rows;
  std::vector<CsvRecord> month_export;
  std::vector<WrapTable::Row> model_rows;
  std::vector<CsvRecord> model_export;
  // The model of each model row when it has no price, else empty; row order.
  std::vector<std::string> model_unpriced;
  std::vector<SessionEntry> session_entries;
  // The models of each project row that have no price, in row order; every
  // model seen in the data, and those of them without a price, ascending.
  std::vector<std::vector<std::string>> project_unpriced;
  std::vector<std::string> seen_models;
  std::vector<std::string> unpriced_models;
  // The folders of the logs of the sessions that spent last: where the
  // client writes next, most likely.
  std::vector<std::filesystem::path> live_folders;
  // The span of days the tables were narrowed to, and the day trend of the
  // whole read, which today's, this week's and this month's figures add up.
  DayRange range;
  std::vector<TrendPoint> every_day;
};

// Everything but the quota and the day trend for the glance is narrowed to
// `range` first (narrow_to_range).
PreparedSnapshot prepare_snapshot(UsageSnapshot snapshot, const DayRange& range = {});

// How many of the latest sessions' log folders a window watches.
inline constexpr std::size_t LIVE_SESSIONS = 16;
// The folders of the logs of the `count` sessions that spent last (their
// newest share, else their start), newest first, each once.
std::vector<std::filesystem::path> live_folders(const UsageRead& read, std::size_t count = LIVE_SESSIONS);

// The read a refresh runs on its worker thread; tests put a slower or
// scripted one in its place.
using UsageReader = std::function<UsageSnapshot(const UsageRequest&)>;

// A QObject so that it is itself the receiver of its connections: none of
// them can outlive it.
class UsageApp : public QObject {
  Q_OBJECT

 public:
  static constexpr int REFRESH_INTERVAL_MS = 60000;

  // Builds the window's content on `window`, starts the first refresh and
  // arms the timer. `app_dir` is where prices.json lives; `reader` replaces
  // the core's read (empty: the core's).
  explicit UsageApp(QWidget* window, std::filesystem::path app_dir = price_dir(),
                    ViewerDialogs dialogs = default_dialogs(), UsageReader reader = {});
  // Waits for a read still running; its result is dropped.
  ~UsageApp() override;
  UsageApp(const UsageApp&) = delete;
  UsageApp& operator=(const UsageApp&) = delete;

  // Starts a read on the worker and returns. Asked while a read runs, one
  // more read follows it and the running one's result is dropped, since it
  // may predate what made the refresh necessary (a price change, say).
  // Asked while the error box of a failed read is open, nothing happens.
  void refresh();
  // The timer's tick: a refresh, and the timer armed again once it has
  // ended (shown, or failed and its box closed).
  void auto_refresh();
  // The client wrote to the index or a watched log: a refresh, or one right
  // after the read that runs now is shown (its result is not dropped, so a
  // client that writes all the time cannot keep the window from showing).
  void live_refresh();
  // What tells the window that the client wrote.
  LiveWatch* live_watch() const { return live_; }
  void export_csv();
  void open_price_settings();
  // The price dialog with the keyboard in the row of `model`.
  void open_price_settings_at(const std::string& model);
  // Asks for a data home ("数据目录…"), remembers it and refreshes.
  void choose_data_home();
  // The data home chosen in the window; empty when none was.
  const std::filesystem::path& chosen_home() const { return chosen_home_; }

  // The tabs in order: 按项目, 按天趋势, 按月趋势, 按模型, 按会话, 费用图表.
  void show_tab(int index);
  // Saves the window's geometry, tab, sort orders and column widths.
  void save_layout() const;

  // True from the start of a read until its result is shown or its error
  // box closed, and as long as another read is due.
  bool busy() const { return reading_ || error_open_; }

  // Waits until what the last refill replaced has been freed (it is freed on
  // a thread of its own). A read started by refresh() waits for it anyway.
  void finish_release();

  // Shows a snapshot: refills the three tables, replaces their export
  // copies and puts the totals in the status line.
  void show_snapshot(const UsageSnapshot& snapshot);
  void show_snapshot(PreparedSnapshot prepared);

  // Shows the rate-limit windows of a snapshot as they stand at `now`, or
  // hides them when there is none.
  void show_quota(const std::optional<QuotaSnapshot>& quota, std::chrono::sys_seconds now);
  // Shows what the day rows add up to for today, this week (from Monday)
  // and this month, in the local calendar at `now`.
  void show_glance(const std::vector<TrendPoint>& days, std::chrono::sys_seconds now);

  QString status_text() const;
  // The button beside the status line that leads to the unpriced models.
  QPushButton* unpriced_button() const { return unpriced_button_; }
  // What the export of a table tab writes below its header row: the rows of
  // the last snapshot shown.
  std::vector<CsvRecord> export_rows(TabKey key) const;
  QTimer& timer() { return timer_; }
  // Reads started so far, results shown so far.
  int reads_started() const { return reads_started_; }
  int snapshots_shown() const { return snapshots_shown_; }
  // The open price dialog, if any.
  PriceDialog* price_dialog() const { return price_dialog_.data(); }

  // The main window the content was built on, and its tabs.
  QWidget* window() const { return window_; }
  QTabWidget* tab_widget() const { return tabs_; }
  // Shown in place of the tabs while no read has ever succeeded: where the
  // viewer looked and how to point it elsewhere.
  QWidget* empty_page() const { return empty_page_; }
  QLabel* empty_text() const { return empty_text_; }

  // Set while a read runs and, after a failed one, until its error box is
  // closed.
  bool loading = false;
  std::map<TabKey, WrapTable*> tables;
  // The session tab, after the four tables, and the chart tab after it.
  SessionTab* session_tab = nullptr;
  CostChart* chart = nullptr;
  // The rate-limit windows in the top bar: a small bar and its text for the
  // primary and the secondary window, in a box hidden while there is no
  // snapshot.
  QWidget* quota_box = nullptr;
  QProgressBar* quota_bars[2] = {nullptr, nullptr};
  QLabel* quota_labels[2] = {nullptr, nullptr};
  // Today's, this week's and this month's tokens and cost in the top bar's
  // second row, from the day trend of the last snapshot shown, and the
  // figures they show.
  QWidget* glance_box = nullptr;
  QLabel* glance_labels[3] = {nullptr, nullptr, nullptr};
  GlanceFigures glance;
  // The span of days every tab, the totals, the chart and the export show;
  // a change reads again.
  RangeBar* range_bar = nullptr;
  // The span chosen, as of the local day of `clock`.
  DayRange day_range() const;
  // What has been said about the rate-limit windows, and where it is said.
  QuotaNotices quota_notices{nullptr};
  void set_notifier(std::unique_ptr<Notifier> notifier);
  // The time the quota texts are made for; tests pin it.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

signals:
  // A refresh has ended with no read left to run: its result is shown, or
  // its failure reported and the box closed.
  void idle();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ReadOutcome;

  // The window's first size and place: the size it was made for where the
  // screen has room, at most 90 % of the screen's available area.
  void place_window();
  void restore_layout();
  void add_shortcuts();
  // The status line's text while one project's sessions are shown alone,
  // or the totals of the last read otherwise.
  void update_status();
  void recolor();

  void start_read();
  void finish_read(const std::shared_ptr<ReadOutcome>& outcome);
  void end_cycle();
  // Lets go of what a refill replaced, on a thread of its own.
  void release(std::vector<std::shared_ptr<const void>> previous);
  void build_ui();
  void add_tab(TabKey key, const QString& label, std::vector<QString> headings,
               std::vector<int> widths, std::set<int> numeric_cols);
  void add_session_tab();
  // The session tab's rows as they are shown, into a file of the user's choice.
  void export_sessions();
  void add_chart_tab();

  QWidget* window_;
  QTabWidget* tabs_ = nullptr;
  // The export copies of the tables: the project tab's in a compact form,
  // the trend tabs' (a row per day or month) as they are written.
  std::vector<ProjectRecord> project_records_;
  std::map<TabKey, std::vector<CsvRecord>> trend_data_;
  QLabel* status_label_ = nullptr;
  // Beside the status line while some model has no price: opens the price
  // dialog at the first of them.
  QPushButton* unpriced_button_ = nullptr;
  std::vector<std::vector<std::string>> project_unpriced_;
  std::vector<std::string> model_unpriced_;
  std::vector<std::string> seen_models_;
  std::vector<std::string> unpriced_models_;
  QLabel* note_ = nullptr;
  QWidget* empty_page_ = nullptr;
  QLabel* empty_text_ = nullptr;
  QWidget* tabs_page_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QString totals_text_;
  // The failure text of the last error box: the same failure again shows
  // no second box. Cleared by a read that succeeds.
  QString reported_failure_;
  std::filesystem::path chosen_home_;
  // The data home and index of the read the tables show: an export never
  // writes over their files, wherever the next read would look.
  std::filesystem::path shown_home_;
  std::filesystem::path shown_index_;
  ProtectedPlaces export_guard() const;

  std::filesystem::path app_dir_;
  ViewerDialogs dialogs_;
  QTimer timer_;
  LiveWatch* live_ = nullptr;
  bool live_after_ = false;  // a live refresh follows the read that runs
  std::shared_ptr<LogCache> log_cache_ = std::make_shared<LogCache>();
  QPointer<PriceDialog> price_dialog_;
  std::unique_ptr<Notifier> notifier_;

  UsageReader reader_;
  std::thread worker_;
  std::thread releaser_;
  // Ready once the releaser has let go of what the last refill replaced.
  std::shared_future<void> released_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  bool reading_ = false;     // a read runs on the worker
  bool again_ = false;       // a refresh was asked while it runs
  bool error_open_ = false;  // the error box of a failed read is open
  bool tick_waiting_ = false;  // the timer is armed again when the cycle ends
  int reads_started_ = 0;
  int snapshots_shown_ = 0;
};

}  // namespace brelwick
