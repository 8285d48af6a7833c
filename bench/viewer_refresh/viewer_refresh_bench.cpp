// One refresh of the viewer over two years of history in 500 projects,
// timed in its two halves: reading (every core call of the refresh) and
// filling (the three tables refilled, the export copies replaced, and the
// events that the refill leaves pending processed, so deferred layout and
// painting count too). The counters give both halves of the same refresh
// and their ratio.
//
// Cases:
//   first_fill      a refresh into empty tables: every cell is created
//   refill_reuse    a refresh after a price change, so every cost and model
//                   detail text differs from the fill before; cells reused
//   refill_recreate the same with every cell destroyed and created anew
//   chart_fill      the chart tab, shown, filled from two years of daily
//                   trend records with 6 models on every day (and 24 months),
//                   against the read of the same refresh
//   huge_history    100,000 projects of one session each: time from creating
//                   the window to its first paint and to its first data, the
//                   longest the event thread stops answering (a 10 ms
//                   heartbeat's longest gap) during the first read and
//                   during refreshes, the apply of a ready result alone
//                   (tables, export copies, session tab, chart, pending
//                   events), the time a scroll to the middle of the project
//                   table takes, and the process's peak resident memory,
//                   overall and in each phase (the first read, the
//                   refreshes, the applies; the high-water mark is reset
//                   between them). Run it alone
//                   (--benchmark_filter=huge_history) for a peak of its own.
//   session_fill    the session tab, shown, filled from a read of 20,000
//                   sessions (every fifth a subagent of the one before),
//                   against that read; the sort, the filter field and two
//                   expanded families are kept as a refresh keeps them
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QScrollBar>
#include <QLineEdit>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QTreeView>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "cost_chart.h"
#include "formats/number_format.h"
#include "heap_arenas.h"
#include "usage_app.h"
#include "wrap_table.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// CPU time of this thread, in seconds. Other processes on a shared machine
// stretch wall time; the thread's own CPU time shows the work itself.
double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr int PROJECTS = 500;
constexpr int DAYS = 730;
constexpr int SESSIONS = 4400;
constexpr std::int64_t FIRST_DAY = 1704067200;  // 2024-01-01 00:00 UTC

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// A data home with SESSIONS sessions spread over DAYS days and PROJECTS
// projects (every project used), each with a rollout log and a title; with
// `subagents`, every fifth session is a subagent of the one before.
void make_history(const fs::path& home, int projects = PROJECTS, int sessions = SESSIONS, bool subagents = false) {
  fs::create_directories(home / "sessions");
  sqlite3* db = nullptr;
  check(sqlite3_open((home / "state_5.sqlite").c_str(), &db), db);
  std::ostringstream schema;
  schema << std::ifstream(BRELWICK_THREADS_SCHEMA).rdbuf();
  if (schema.str().empty()) throw std::runtime_error("cannot read " BRELWICK_THREADS_SCHEMA);
  check(sqlite3_exec(db, (schema.str() + "BEGIN;").c_str(), nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO threads (id, rollout_path, created_at, updated_at, source,"
                           " model_provider, cwd, title, sandbox_policy, approval_mode, tokens_used,"
                           " model) VALUES (?1, ?2, ?3, ?3, ?7, 'openai', ?4, ?8, 'p', 'a', ?5, ?6)",
                           -1, &insert, nullptr),
        db);
  const char* models[] = {"gpt-5.5", "gpt-5.4", "deepseek-v4-flash", "deepseek-v4-pro",
                          "local-model"};
  std::mt19937 random(42);
  for (int i = 0; i < sessions; ++i) {
    const std::string id = "session-" + std::to_string(i);
    const std::string source =
        subagents && i % 5 == 4
            ? "{\"subagent\":{\"thread_spawn\":{\"parent_thread_id\":\"session-" + std::to_string(i - 1) +
                  "\",\"depth\":1}}}"
            : std::string("cli");
    const std::string title = subagents ? "Refactor the parser of module " + std::to_string(i) +
                                              " and keep the old tests passing"
                                        : std::string("t");
    const int project = i < projects ? i : static_cast<int>(random() % static_cast<unsigned>(projects));
    const std::string cwd = (project % 3 == 0)
                                ? "/home/user/代码/客户项目/第" + std::to_string(project) + "号服务端"
                                : "/home/user/work/group-" + std::to_string(project / 10) +
                                      "/repository-with-a-long-name-" + std::to_string(project);
    const std::int64_t created = FIRST_DAY + (i % DAYS) * 86400 + static_cast<std::int64_t>(random() % 80000);
    const std::int64_t tokens = 10000 + static_cast<std::int64_t>(random() % 3000000);
    const std::string model = models[random() % 5];
    const fs::path rollout = home / "sessions" / (id + ".jsonl");
    std::ofstream(rollout) << "{\"type\":\"session_meta\",\"payload\":{}}\n"
                           << "{\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\","
                              "\"info\":{\"total_token_usage\":{\"input_tokens\":"
                           << tokens * 8 / 10 << ",\"cached_input_tokens\":" << tokens / 2
                           << ",\"output_tokens\":" << tokens / 5 << "}}}}\n";
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, rollout.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, created);
    sqlite3_bind_text(insert, 4, cwd.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, tokens);
    sqlite3_bind_text(insert, 6, model.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 8, title.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

struct History {
  fs::path root;
  fs::path home;
  fs::path app_dir;
  fs::path empty_home;

  explicit History(const std::string& name = "history", int projects = PROJECTS,
                   int sessions = SESSIONS, bool subagents = false)
      : root(fs::temp_directory_path() /
             ("brelwick-bench-" + std::to_string(::getpid()) + "-" + name)),
        home(root / "home"),
        app_dir(root / "app"),
        empty_home(root / "empty") {
    fs::remove_all(root);
    fs::create_directories(app_dir);
    fs::create_directories(empty_home);
    make_history(home, projects, sessions, subagents);
  }
  ~History() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Alternating prices make every cost and detail text change between two
  // refreshes, as after a price edit.
  void set_prices(int round) const {
    std::ofstream(app_dir / "prices.json")
        << "{\"gpt-5.5\": " << (round % 2 ? "2.5" : "3.1") << ", \"local-model\": "
        << (round % 2 ? "0.7" : "0.9") << "}";
  }
};

const History& history() {
  static const History h;
  return h;
}

constexpr int MANY_SESSIONS = 20000;

const History& session_history() {
  static const History h("sessions", PROJECTS, MANY_SESSIONS, true);
  return h;
}

// The window reads on a worker thread: runs the event loop until its read
// has been shown or reported.
void wait_idle(brelwick::UsageApp& app) {
  if (!app.busy()) return;
  QEventLoop loop;
  QObject::connect(&app, &brelwick::UsageApp::idle, &loop, &QEventLoop::quit);
  loop.exec();
}

// A timer at a short interval on the event thread; the longest gap between
// its ticks is the longest the window did not answer.
class Heartbeat {
 public:
  static constexpr int INTERVAL_MS = 10;
  Heartbeat() {
    timer_.setInterval(INTERVAL_MS);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
      last_ = now;
    });
  }
  void start() {
    last_ = Clock::now();
    longest_ = 0;
    timer_.start();
  }
  // The longest gap, the one still open included.
  double stop() {
    timer_.stop();
    return std::max(longest_, std::chrono::duration<double>(Clock::now() - last_).count());
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double longest_ = 0;
};

brelwick::ViewerDialogs silent_dialogs() {
  return {[](QWidget*, const QString&, const QString&) {},
          [](QWidget*, const QString&) { return QString(); }};
}

enum class Mode { first_fill, refill_reuse, refill_recreate };

void run_refresh(benchmark::State& state, Mode mode) {
  const History& h = history();
  double read_total = 0;
  double fill_total = 0;
  double read_cpu_total = 0;
  double fill_cpu_total = 0;
  int round = 0;

  auto make_app = [&](QWidget* root) {
    // Built over an empty data home, so the constructor's refresh fails
    // quietly and the tables start without cells.
    ::setenv("CODEX_HOME", h.empty_home.c_str(), 1);
    auto app = std::make_unique<brelwick::UsageApp>(root, h.app_dir, silent_dialogs());
    wait_idle(*app);
    app->timer().stop();
    ::setenv("CODEX_HOME", h.home.c_str(), 1);
    root->show();
    QApplication::processEvents();
    return app;
  };

  auto root = std::make_unique<QWidget>();
  auto app = make_app(root.get());
  if (mode != Mode::first_fill) {
    for (auto& [key, table] : app->tables) table->set_reuse_cells(mode == Mode::refill_reuse);
    h.set_prices(round++);
    app->show_snapshot(brelwick::read_snapshot(h.app_dir));
    QApplication::processEvents();
  }

  for (auto _ : state) {
    if (mode == Mode::first_fill) {
      app.reset();
      root = std::make_unique<QWidget>();
      app = make_app(root.get());
    }
    h.set_prices(round++);

    const auto t0 = Clock::now();
    const double c0 = thread_cpu();
    const brelwick::UsageSnapshot snapshot = brelwick::read_snapshot(h.app_dir);
    const auto t1 = Clock::now();
    const double c1 = thread_cpu();
    app->show_snapshot(snapshot);
    QApplication::processEvents();
    const auto t2 = Clock::now();
    const double c2 = thread_cpu();
    read_cpu_total += c1 - c0;
    fill_cpu_total += c2 - c1;

    const double read = std::chrono::duration<double>(t1 - t0).count();
    const double fill = std::chrono::duration<double>(t2 - t1).count();
    read_total += read;
    fill_total += fill;
    state.SetIterationTime(read + fill);
    benchmark::DoNotOptimize(snapshot.summaries.data());
  }

  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = read_total / n * 1e3;
  state.counters["fill_ms"] = fill_total / n * 1e3;
  state.counters["fill_per_read"] = fill_total / read_total;
  state.counters["read_cpu_ms"] = read_cpu_total / n * 1e3;
  state.counters["fill_cpu_ms"] = fill_cpu_total / n * 1e3;
  state.counters["fill_per_read_cpu"] = fill_cpu_total / read_cpu_total;
  state.counters["cells"] = static_cast<double>(
      app->tables.at(brelwick::TabKey::project)->cells().size() + app->tables.at(brelwick::TabKey::day)->cells().size() +
      app->tables.at(brelwick::TabKey::month)->cells().size());
}

// Two years of daily records ending today and 24 monthly ones, every period
// with the same 6 models, priced or not, so every day of the chart's window
// has 6 segments.
struct ChartHistory {
  std::vector<brelwick::TrendPoint> days;
  std::vector<brelwick::TrendPoint> months;
  brelwick::PriceTable prices = brelwick::DEFAULT_PRICES;

  ChartHistory() {
    const std::vector<std::string> models = {"deepseek-v4-flash", "deepseek-v4-pro", "gpt-5.4",
                                             "gpt-5.5", "gpt-5.5-codex-mini", "unknown"};
    std::mt19937 random(7);
    auto point = [&](const QString& period) {
      brelwick::TrendPoint p;
      p.period = period.toStdString();
      for (const std::string& model : models) {
        const std::int64_t tokens = 10000 + static_cast<std::int64_t>(random() % 3000000);
        p.models.emplace_back(model, tokens);
        p.tokens += tokens;
        p.sessions += 1;
      }
      double cost = 0.0;
      for (const brelwick::ModelShare& share : brelwick::period_model_shares(p, prices))
        cost += share.cost_cny;
      p.cost_cny = brelwick::round_cents(cost);
      return p;
    };
    const QDate today = QDate::currentDate();
    for (int d = DAYS - 1; d >= 0; --d)
      days.push_back(point(today.addDays(-d).toString(QStringLiteral("yyyy-MM-dd"))));
    for (int m = 23; m >= 0; --m)
      months.push_back(point(today.addMonths(-m).toString(QStringLiteral("yyyy-MM"))));
  }
};

void chart_fill(benchmark::State& state) {
  const History& h = history();
  const ChartHistory chart_history;
  ::setenv("CODEX_HOME", h.empty_home.c_str(), 1);
  auto root = std::make_unique<QWidget>();
  auto app = std::make_unique<brelwick::UsageApp>(root.get(), h.app_dir, silent_dialogs());
  wait_idle(*app);
  app->timer().stop();
  ::setenv("CODEX_HOME", h.home.c_str(), 1);
  root->resize(1280, 800);
  app->tab_widget()->setCurrentIndex(app->tab_widget()->indexOf(app->chart->parentWidget()));
  // Tokens: every model is drawn, the priced and the unpriced.
  app->chart->set_unit(brelwick::ChartUnit::tokens);
  root->show();
  QApplication::processEvents();

  double read_total = 0;
  double chart_total = 0;
  double read_cpu_total = 0;
  double chart_cpu_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu();
    const brelwick::UsageSnapshot snapshot = brelwick::read_snapshot(h.app_dir);
    const auto t1 = Clock::now();
    const double c1 = thread_cpu();
    app->chart->set_data(chart_history.days, chart_history.months, chart_history.prices);
    // The chart is on screen, so layout and painting are in the figure.
    app->chart->repaint();
    QApplication::processEvents();
    const auto t2 = Clock::now();
    const double c2 = thread_cpu();
    read_cpu_total += c1 - c0;
    chart_cpu_total += c2 - c1;
    const double read = std::chrono::duration<double>(t1 - t0).count();
    const double chart = std::chrono::duration<double>(t2 - t1).count();
    read_total += read;
    chart_total += chart;
    state.SetIterationTime(chart);
    benchmark::DoNotOptimize(snapshot.summaries.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = read_total / n * 1e3;
  state.counters["chart_ms"] = chart_total / n * 1e3;
  state.counters["chart_per_read"] = chart_total / read_total;
  state.counters["read_cpu_ms"] = read_cpu_total / n * 1e3;
  state.counters["chart_cpu_ms"] = chart_cpu_total / n * 1e3;
  state.counters["chart_per_read_cpu"] = chart_cpu_total / read_cpu_total;
  state.counters["segments"] = static_cast<double>(app->chart->series()->count()) *
                               static_cast<double>(app->chart->data().bars.size());
}

constexpr int HUGE_PROJECTS = 100'000;

double peak_resident_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The resident high-water mark since the last reset_resident_peak(), in MiB;
// lets each phase of a case report its own peak.
double resident_peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  }
  return 0;
}

void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void huge_history(benchmark::State& state) {
  const History h("huge", HUGE_PROJECTS, HUGE_PROJECTS);
  ::setenv("CODEX_HOME", h.home.c_str(), 1);
  const double peak_before = peak_resident_mib();
  Heartbeat heartbeat;
  double first_window = 0;
  double first_data = 0;
  double first_freeze = 0;
  double freeze_worst = 0;
  double freeze_total = 0;
  double refresh_worst = 0;
  double apply_worst = 0;
  double apply_total = 0;
  double apply_cpu_total = 0;
  double read_total = 0;
  double read_cpu_total = 0;
  double scroll_worst = 0;
  double first_peak = 0;
  double refresh_peak = 0;
  double apply_peak = 0;
  std::size_t cells = 0;
  int round = 0;
  for (auto _ : state) {
    // As main does it: the window, shown and painted; its first read runs
    // on the worker meanwhile.
    reset_resident_peak();
    const auto t0 = Clock::now();
    auto root = std::make_unique<QWidget>();
    auto app = std::make_unique<brelwick::UsageApp>(root.get(), h.app_dir, silent_dialogs());
    root->show();
    QApplication::processEvents();
    root->repaint();
    const double first = std::chrono::duration<double>(Clock::now() - t0).count();
    first_window = std::max(first_window, first);
    heartbeat.start();
    wait_idle(*app);
    first_freeze = std::max(first_freeze, heartbeat.stop());
    root->repaint();
    first_data = std::max(first_data, std::chrono::duration<double>(Clock::now() - t0).count());
    app->timer().stop();
    first_peak = std::max(first_peak, resident_peak_mib());
    reset_resident_peak();

    // Refreshes with new prices, as the button starts them: the longest the
    // event thread was held from the click until the result is on screen.
    for (int i = 0; i < 3; ++i) {
      h.set_prices(round++);
      const auto t1 = Clock::now();
      heartbeat.start();
      app->refresh();
      wait_idle(*app);
      root->repaint();
      const double freeze = heartbeat.stop();
      freeze_worst = std::max(freeze_worst, freeze);
      freeze_total += freeze;
      refresh_worst = std::max(refresh_worst, std::chrono::duration<double>(Clock::now() - t1).count());
      app->timer().stop();
    }
    refresh_peak = std::max(refresh_peak, resident_peak_mib());
    reset_resident_peak();

    // The apply alone, from a snapshot made beforehand: what the event
    // thread does with a read's result.
    for (int i = 0; i < 3; ++i) {
      h.set_prices(round++);
      // As a refresh's read does, this one starts once the tables the last
      // apply replaced have been freed.
      app->finish_release();
      const auto t1 = Clock::now();
      // Read and made on a thread of its own, as a refresh's worker does, so
      // that its memory comes from the same kind of heap arena as there.
      std::optional<brelwick::PreparedSnapshot> prepared;
      double read_cpu = 0;
      std::thread worker([&] {
        const double c1 = thread_cpu();
        prepared = brelwick::prepare_snapshot(brelwick::read_snapshot(h.app_dir));
        brelwick::return_free_heap_pages();
        read_cpu = thread_cpu() - c1;
      });
      worker.join();
      const auto t2 = Clock::now();
      const double c2 = thread_cpu();
      app->show_snapshot(std::move(*prepared));
      prepared.reset();
      QApplication::processEvents();
      root->repaint();
      const auto t3 = Clock::now();
      const double c3 = thread_cpu();
      read_total += std::chrono::duration<double>(t2 - t1).count();
      read_cpu_total += read_cpu;
      const double apply = std::chrono::duration<double>(t3 - t2).count();
      apply_worst = std::max(apply_worst, apply);
      apply_total += apply;
      apply_cpu_total += c3 - c2;
    }

    apply_peak = std::max(apply_peak, resident_peak_mib());

    brelwick::WrapTable* projects = app->tables.at(brelwick::TabKey::project);
    app->finish_release();
    const auto t2 = Clock::now();
    projects->vertical_scroll_bar()->setValue(projects->vertical_scroll_bar()->maximum() / 2);
    QApplication::processEvents();
    projects->repaint();
    scroll_worst = std::max(scroll_worst, std::chrono::duration<double>(Clock::now() - t2).count());
    cells = projects->cells().size();
    state.SetIterationTime(first);
    app.reset();
    root.reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_window_ms"] = first_window * 1e3;
  state.counters["first_data_ms"] = first_data * 1e3;
  state.counters["first_freeze_ms"] = first_freeze * 1e3;
  state.counters["freeze_max_ms"] = freeze_worst * 1e3;
  state.counters["freeze_mean_ms"] = freeze_total / (3 * n) * 1e3;
  state.counters["refresh_max_ms"] = refresh_worst * 1e3;
  state.counters["apply_max_ms"] = apply_worst * 1e3;
  state.counters["apply_mean_ms"] = apply_total / (3 * n) * 1e3;
  state.counters["apply_cpu_ms"] = apply_cpu_total / (3 * n) * 1e3;
  state.counters["read_ms"] = read_total / (3 * n) * 1e3;
  state.counters["read_cpu_ms"] = read_cpu_total / (3 * n) * 1e3;
  state.counters["scroll_ms"] = scroll_worst * 1e3;
  state.counters["project_cells"] = static_cast<double>(cells);
  // The larger of the process's own high-water mark (which also keeps the
  // marks of threads that ended before a reset) and the phases' marks.
  state.counters["peak_MiB"] = std::max({peak_resident_mib(), first_peak, refresh_peak, apply_peak});
  state.counters["peak_before_MiB"] = peak_before;
  state.counters["peak_first_MiB"] = first_peak;
  state.counters["peak_refresh_MiB"] = refresh_peak;
  state.counters["peak_apply_MiB"] = apply_peak;
}

void session_fill(benchmark::State& state) {
  const History& h = session_history();
  ::setenv("CODEX_HOME", h.empty_home.c_str(), 1);
  auto root = std::make_unique<QWidget>();
  auto app = std::make_unique<brelwick::UsageApp>(root.get(), h.app_dir, silent_dialogs());
  wait_idle(*app);
  app->timer().stop();
  ::setenv("CODEX_HOME", h.home.c_str(), 1);
  root->resize(1280, 800);
  app->tab_widget()->setCurrentWidget(app->session_tab);
  root->show();
  QApplication::processEvents();

  // A first fill, then the state a user leaves: two families open, sorted
  // by start time, a filter that keeps most rows.
  brelwick::SessionTab* tab = app->session_tab;
  tab->set_data(brelwick::read_snapshot(h.app_dir).sessions, brelwick::PriceTable{});
  for (const char* id : {"session-3", "session-13"})
    tab->view->expand(tab->model->index_of(tab->model->find_id(QString::fromLatin1(id))));
  tab->view->sortByColumn(brelwick::col_start, Qt::DescendingOrder);
  tab->filter_field->setText(QStringLiteral("module"));
  QApplication::processEvents();

  double read_total = 0;
  double fill_total = 0;
  double read_cpu_total = 0;
  double fill_cpu_total = 0;
  int round = 0;
  for (auto _ : state) {
    h.set_prices(round++);
    const auto t0 = Clock::now();
    const double c0 = thread_cpu();
    const brelwick::UsageSnapshot snapshot = brelwick::read_snapshot(h.app_dir);
    const auto t1 = Clock::now();
    const double c1 = thread_cpu();
    tab->set_data(snapshot.sessions, snapshot.prices);
    tab->repaint();
    QApplication::processEvents();
    const auto t2 = Clock::now();
    const double c2 = thread_cpu();
    read_cpu_total += c1 - c0;
    fill_cpu_total += c2 - c1;
    const double read = std::chrono::duration<double>(t1 - t0).count();
    const double fill = std::chrono::duration<double>(t2 - t1).count();
    read_total += read;
    fill_total += fill;
    state.SetIterationTime(fill);
    benchmark::DoNotOptimize(snapshot.sessions.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = read_total / n * 1e3;
  state.counters["fill_ms"] = fill_total / n * 1e3;
  state.counters["fill_per_read"] = fill_total / read_total;
  state.counters["read_cpu_ms"] = read_cpu_total / n * 1e3;
  state.counters["fill_cpu_ms"] = fill_cpu_total / n * 1e3;
  state.counters["fill_per_read_cpu"] = fill_cpu_total / read_cpu_total;
  state.counters["rows"] = static_cast<double>(tab->model->entries().size());
}

BENCHMARK_CAPTURE(run_refresh, first_fill, Mode::first_fill)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(run_refresh, refill_reuse, Mode::refill_reuse)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(run_refresh, refill_recreate, Mode::refill_recreate)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(chart_fill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(session_fill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(huge_history)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // The heap as the viewer's main sets it up.
  brelwick::share_one_heap_arena();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
