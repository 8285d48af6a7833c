// The window follows the client's writes without a refresh of its own: the
// watch on the index and the latest logs' folders, and how it turns bursts
// of writes into few reads.
#include "live_watch.h"
#include "usage_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "fixture.h"
#include "rollout_lines.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void append_text(const fs::path& path, const std::string& text) { write_text(path, read_text(path) + text); }

// Runs the event loop until `done` holds, for at most `limit`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class LiveRefreshTest : public AppTest {};

// A response appended to a log and a row of the index updated each show in
// the tables with no refresh asked for and the minute's timer stopped; a
// quiet home is not read again (the window's own reads write nothing it
// watches).
TEST_F(LiveRefreshTest, TheClientsWritesShowWithoutARefresh) {
  write_codex_home(home_.path(), standard_sessions());
  start();
  app_->timer().stop();
  app_->live_watch()->set_enabled(true);
  const fs::path alpha_log = home_.path() / "sessions" / "a1.jsonl";
  struct Case {
    const char* why;
    std::function<void()> write;
    int row;  // 0 is the heading row
    QStringList expected;
  };
  const Case cases[] = {
      {"a response appended to a log",
       [&] { append_text(alpha_log, usage_line(4'500'000, 3'500'000, 500'000) + "\n"); }, 1,
       QStringList({"work\\alpha", "1", "5,000,000", "3,500,000", "1,000,000", "500,000"})},
      {"a row of the index updated",
       [&] { make_database(database(), "UPDATE threads SET tokens_used = 7000000 WHERE id = 'a1';"); }, 1,
       QStringList({"work\\alpha", "1", "7,000,000", "3,500,000", "1,000,000", "500,000"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int shown = app_->snapshots_shown();
    c.write();
    ASSERT_TRUE(wait_for([&] { return app_->snapshots_shown() > shown && !app_->busy(); }, 60s));
    EXPECT_EQ(row_texts("project", c.row).mid(0, 6).join('|').toStdString(), c.expected.join('|').toStdString());
  }
  settle();
  const int reads = app_->reads_started();
  wait_for([] { return false; }, 1500ms);
  EXPECT_EQ(app_->reads_started(), reads);
}

// Bursts of writes make one signal each, never two within the interval;
// writes that say nothing about usage make none.
TEST(LiveWatchSignals, BurstsBecomeOneSignalAtMostOncePerInterval) {
  TempDir dir;
  const fs::path index = dir.path() / "data" / "state_5.sqlite";
  const fs::path logs = dir.path() / "sessions" / "2026" / "12" / "15";
  fs::create_directories(index.parent_path());
  fs::create_directories(logs);
  write_text(index, "x");
  write_text(logs / "rollout-a.jsonl", "");

  struct Case {
    const char* why;
    std::function<void()> write;
    bool notifies;
  };
  const Case cases[] = {
      {"lines appended to a log", [&] { for (int k = 0; k < 30; ++k) append_text(logs / "rollout-a.jsonl", "{}\n"); },
       true},
      {"a log begun", [&] { write_text(logs / "rollout-b.jsonl", "{}\n"); }, true},
      {"the index's write-ahead log", [&] { write_text(fs::path(index.string() + "-wal"), "w"); }, true},
      {"the index itself", [&] { write_text(index, "y"); }, true},
      {"the index's shared memory", [&] { write_text(fs::path(index.string() + "-shm"), "s"); }, false},
      {"another file beside the index", [&] { write_text(index.parent_path() / "history.jsonl", "h"); }, false},
      {"a log beside the index", [&] { write_text(index.parent_path() / "rollout-c.jsonl", "{}\n"); }, true},
      {"another file beside the logs", [&] { write_text(logs / "notes.txt", "n"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LiveWatch watch(nullptr, 50ms, 400ms);
    watch.watch(index, {logs, dir.path() / "missing"});
    ASSERT_EQ(watch.folders(), (std::vector<fs::path>{index.parent_path(), logs}));
    QSignalSpy spy(&watch, &LiveWatch::changed);
    c.write();
    wait_for([] { return false; }, 300ms);
    EXPECT_EQ(spy.count(), c.notifies ? 1 : 0);
  }

  // Two bursts in a row: the second's signal waits out the interval.
  LiveWatch watch(nullptr, 20ms, 600ms);
  watch.watch(index, {logs});
  QSignalSpy spy(&watch, &LiveWatch::changed);
  QElapsedTimer clock;
  clock.start();
  append_text(logs / "rollout-a.jsonl", "{}\n");
  ASSERT_TRUE(wait_for([&] { return spy.count() == 1; }, 5s));
  const qint64 first = clock.elapsed();
  append_text(logs / "rollout-a.jsonl", "{}\n");
  ASSERT_TRUE(wait_for([&] { return spy.count() == 2; }, 5s));
  EXPECT_GE(clock.elapsed() - first, 550);
  wait_for([] { return false; }, 200ms);
  EXPECT_EQ(spy.count(), 2);

  // Turned off, writes make no signal.
  watch.set_enabled(false);
  append_text(logs / "rollout-a.jsonl", "{}\n");
  wait_for([] { return false; }, 800ms);
  EXPECT_EQ(spy.count(), 2);
}

}  // namespace
}  // namespace brelwick::test
