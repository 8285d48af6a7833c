// A refresh that keeps what the last read found in each log, against a read
// of everything, on homes of 20,000 and 100,000 sessions shaped like the
// client's: logs in day folders with a session_meta line of a few KB, turn
// contexts and token counts with rate limits; one session in twenty resumed
// on a later day (read whole for its days), one in thirty a fork of the
// session before it (its parent's totals at the cut).
//
// Cases, each measured in one run, CPU time of the whole process (the read
// runs on several threads):
//   refresh/N     full read (no cache), a refresh after nothing changed, a
//                 refresh after one log grew by a response; their ratios;
//                 the bytes the kept facts hold per session
//   to_screen/N   the window on the home, live: the time from a response
//                 appended to the newest log to the new figure shown
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/index_location.h"
#include "counting/log_cache.h"
#include "counting/usage_read.h"
#include "prices/price_file.h"
#include "usage_app.h"

namespace {

namespace fs = std::filesystem;
using namespace brelwick;

constexpr std::int64_t FIRST_DAY = 1795000000;  // 2026-11-18
constexpr int DAYS = 60;

void check(int status, sqlite3* db) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

std::string stamp(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

std::string count_line(std::int64_t at, std::int64_t input, double percent) {
  return "{\"timestamp\":\"" + stamp(at) +
         "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{"
         "\"input_tokens\":" +
         std::to_string(input) + ",\"cached_input_tokens\":" + std::to_string(input / 2) +
         ",\"output_tokens\":" + std::to_string(input / 10) + ",\"total_tokens\":" + std::to_string(input + input / 10) +
         "}},\"rate_limits\":{\"primary\":{\"used_percent\":" + std::to_string(percent) +
         ",\"window_minutes\":300,\"resets_at\":" + std::to_string(at + 3600) + "}}}}\n";
}

struct Home {
  fs::path root;
  fs::path home;
  fs::path newest_log;
  std::int64_t newest_input = 0;
  std::int64_t newest_at = 0;
};

// The home of `sessions` sessions, made once per size.
const Home& home_of(int sessions) {
  static std::map<int, std::unique_ptr<Home>> homes;
  auto& made = homes[sessions];
  if (made) return *made;
  made = std::make_unique<Home>();
  Home& h = *made;
  h.root = fs::temp_directory_path() / ("brelwick-incremental-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(sessions));
  h.home = h.root / "home";
  fs::create_directories(h.home);
  sqlite3* db = nullptr;
  check(sqlite3_open((h.home / "state_5.sqlite").c_str(), &db), db);
  std::ostringstream schema;
  schema << std::ifstream(BRELWICK_THREADS_SCHEMA).rdbuf();
  if (schema.str().empty()) throw std::runtime_error("cannot read " BRELWICK_THREADS_SCHEMA);
  check(sqlite3_exec(db, (schema.str() + "BEGIN;").c_str(), nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO threads (id, rollout_path, created_at, updated_at, source,"
                           " model_provider, cwd, title, sandbox_policy, approval_mode, tokens_used,"
                           " model) VALUES (?1, ?2, ?3, ?4, 'cli', 'openai', ?5, 't', 'p', 'a', ?6, 'gpt-5.5')",
                           -1, &insert, nullptr),
        db);
  const std::string instructions(3000, 'i');
  std::string previous_id;
  fs::path previous_log;
  std::uint64_t previous_cut = 0;
  for (int i = 0; i < sessions; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-7000-8000-%012d", i, i);
    const std::int64_t created = FIRST_DAY + static_cast<std::int64_t>(i) * DAYS * 86400 / sessions;
    const bool resumed = i % 20 == 7;
    const bool fork = i % 30 == 11 && !previous_id.empty();
    const std::int64_t updated = resumed ? created + 2 * 86400 : created + 600;
    const std::string cwd = "/home/user/work/project-" + std::to_string(i % 40);
    const fs::path folder = h.home / "sessions" / stamp(created).substr(0, 4) / stamp(created).substr(5, 2) /
                            stamp(created).substr(8, 2);
    fs::create_directories(folder);
    const fs::path log = folder / ("rollout-" + stamp(created).substr(0, 19) + "-" + id + ".jsonl");
    std::string text = "{\"timestamp\":\"" + stamp(created) + "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" +
                       id + "\",\"cwd\":\"" + cwd + "\"";
    std::int64_t base = 0;
    if (fork) {
      text += ",\"forked_from_id\":\"" + previous_id +
              "\",\"history_mode\":\"paginated\",\"history_base\":{\"thread_id\":\"" + previous_id +
              "\",\"end_ordinal_exclusive\":3,\"end_byte_offset\":" + std::to_string(previous_cut) + "}";
      base = 3000;
    }
    text += ",\"base_instructions\":{\"text\":\"" + instructions + "\"}}}\n";
    std::int64_t input = base;
    for (int r = 0; r < 3; ++r) {
      const std::int64_t at = r == 2 ? updated : created + 60 * r;
      text += "{\"timestamp\":\"" + stamp(at) + "\",\"type\":\"turn_context\",\"payload\":{\"cwd\":\"" + cwd +
              "\",\"model\":\"gpt-5.5\"}}\n";
      input += 1000 + i % 997;
      text += count_line(at, input, 10.0 + (i % 80));
      if (r == 0) previous_cut = text.size();
    }
    std::ofstream(log, std::ios::binary) << text;
    sqlite3_bind_text(insert, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, log.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, created);
    sqlite3_bind_int64(insert, 4, updated);
    sqlite3_bind_text(insert, 5, cwd.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6, input + input / 10 - base - base / 10);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
    previous_id = id;
    previous_log = log;
    h.newest_log = log;
    h.newest_input = input;
    h.newest_at = updated;
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  // Logs changed within the cache's doubt window are read again whatever
  // their identity says; the home is left to age past it.
  std::this_thread::sleep_for(std::chrono::nanoseconds(LogCache::DOUBT_NS) + std::chrono::milliseconds(300));
  return h;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The median CPU time of `runs` calls.
template <class F>
double median_cpu(int runs, F&& call) {
  std::vector<double> times;
  for (int k = 0; k < runs; ++k) {
    const double before = process_cpu_seconds();
    call();
    times.push_back(process_cpu_seconds() - before);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void append_response(Home& h) {
  h.newest_input += 5000;
  h.newest_at += 60;
  std::ofstream(h.newest_log, std::ios::app | std::ios::binary) << count_line(h.newest_at, h.newest_input, 55.0);
}

void refresh(benchmark::State& state) {
  Home& h = const_cast<Home&>(home_of(static_cast<int>(state.range(0))));
  const DataLocation location = locate_data(h.home, LookupEnvironment{});
  const PriceTable prices{{"gpt-5.5", 2.5}};
  const auto read = [&](LogCache* cache) {
    UsageReadOptions options;
    options.cache = cache;
    UsageRead result = read_usage(location, prices, options);
    benchmark::DoNotOptimize(result.totals.tokens);
    return result.totals.tokens;
  };
  read(nullptr);  // the page cache warmed
  for (auto _ : state) {
    const double full = median_cpu(3, [&] { read(nullptr); });
    malloc_trim(0);
    const std::size_t heap_before = mallinfo2().uordblks;
    LogCache cache;
    read(&cache);
    malloc_trim(0);
    const std::size_t heap_after = mallinfo2().uordblks;
    const double nothing = median_cpu(5, [&] { read(&cache); });
    const double grew = median_cpu(5, [&] {
      append_response(h);
      read(&cache);
    });
    state.counters["full_cpu_ms"] = full * 1000;
    state.counters["nothing_cpu_ms"] = nothing * 1000;
    state.counters["grew_cpu_ms"] = grew * 1000;
    state.counters["nothing_ratio"] = nothing / full;
    state.counters["grew_ratio"] = grew / full;
    state.counters["kept_bytes_per_session"] =
        static_cast<double>(heap_after > heap_before ? heap_after - heap_before : 0) / static_cast<double>(state.range(0));
    state.counters["kept_logs"] = static_cast<double>(cache.size());
  }
}
BENCHMARK(refresh)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void to_screen(benchmark::State& state) {
  Home& h = const_cast<Home&>(home_of(static_cast<int>(state.range(0))));
  ::setenv("CODEX_HOME", h.home.c_str(), 1);
  const fs::path app_dir = h.root / "app";
  fs::create_directories(app_dir);
  for (auto _ : state) {
    QWidget window;
    UsageApp app(&window, app_dir);
    app.timer().stop();
    QElapsedTimer clock;
    const auto wait_shown = [&](int shown) {
      clock.start();
      while (app.snapshots_shown() <= shown || app.busy()) {
        if (clock.elapsed() > 120000) throw std::runtime_error("the window showed nothing new");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      }
    };
    wait_shown(0);
    // Past the doubt window: the logs read are kept.
    std::this_thread::sleep_for(std::chrono::nanoseconds(LogCache::DOUBT_NS) + std::chrono::milliseconds(300));
    std::vector<double> delays;
    for (int k = 0; k < 5; ++k) {
      const int shown = app.snapshots_shown();
      QElapsedTimer since_write;
      append_response(h);
      since_write.start();
      wait_shown(shown);
      delays.push_back(static_cast<double>(since_write.elapsed()));
      // The next write comes after the window's one-a-second limit.
      QElapsedTimer pause;
      pause.start();
      while (pause.elapsed() < 1200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::sort(delays.begin(), delays.end());
    state.counters["write_to_screen_median_ms"] = delays[delays.size() / 2];
    state.counters["write_to_screen_max_ms"] = delays.back();
  }
}
BENCHMARK(to_screen)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int size : {20000, 100000}) {
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("brelwick-incremental-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(size)),
                   ignored);
  }
  return 0;
}
