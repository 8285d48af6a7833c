// The viewer's read on its worker thread: the window is up and answers
// while a read runs, refreshes asked meanwhile make exactly one more read
// whose result replaces the running one's, and closing during a read is safe.
#include "live_watch.h"
#include "usage_app.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rollout_lines.h"
#include "viewer_fixture.h"

namespace brelwick::test {
namespace {

using namespace std::chrono_literals;

// A reader that does the core's read and then waits at a gate until the
// test lets it through (or the window closes), counting the reads and how
// many ran at once. A gate that is never opened gives way after a long
// while, so that a window that waits for its read fails the test instead
// of hanging it.
class GatedReads : public std::enable_shared_from_this<GatedReads> {
 public:
  UsageReader reader() {
    return [self = shared_from_this()](const UsageRequest& request) { return self->read(request); };
  }

  UsageSnapshot read(const UsageRequest& request) {
    std::optional<UsageSnapshot> snapshot;
    std::exception_ptr failure;
    try {
      snapshot = read_snapshot(request);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::unique_lock lock(mutex_);
      ++running_;
      most_at_once_ = std::max(most_at_once_, running_);
      const int number = ++arrived_;
      changed_.notify_all();
      const auto give_up = std::chrono::steady_clock::now() + 60s;
      // Polled as well, since the window's stop flag cannot wake this wait.
      while (passes_ < number && !(request.stop && request.stop->load())) {
        changed_.wait_until(lock, std::min(give_up, std::chrono::steady_clock::now() + 20ms));
        if (std::chrono::steady_clock::now() >= give_up) break;
      }
      --running_;
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*snapshot);
  }

  // Waits until `count` reads have done their reading and stand at the gate
  // (or have passed it).
  bool wait_arrived(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return arrived_ >= count; });
  }

  void let_through(int count) {
    std::lock_guard lock(mutex_);
    passes_ += count;
    changed_.notify_all();
  }

  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  int most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int passes_ = 0;
  int running_ = 0;
  int most_at_once_ = 0;
};

class BackgroundReadTest : public AppTest {
 protected:
  void start_gated() {
    gate_ = std::make_shared<GatedReads>();
    app_ = std::make_unique<UsageApp>(root_.get(), app_dir_.path(), scripted_.dialogs(), gate_->reader());
    app_->live_watch()->set_enabled(false);
  }

  QString totals_of(const char* sessions_and_tokens) const {
    return QStringLiteral("合计:") + QString::fromUtf8(sessions_and_tokens);
  }

  std::shared_ptr<GatedReads> gate_;
};

QString missing_index_message(const std::filesystem::path& database) {
  return QStringLiteral("找不到 Codex 数据库:") + QString::fromStdString(database.string()) +
         QStringLiteral("\n请确认 CODEX_HOME 或 ~/.codex 路径正确。");
}

TEST_F(BackgroundReadTest, TheWindowIsUpAndAnswersWhileTheFirstReadRuns) {
  write_codex_home(home_.path(), standard_sessions());
  start_gated();
  root_->show();
  ASSERT_TRUE(gate_->wait_arrived(1));

  EXPECT_EQ(app_->status_text(), "读取中...");
  EXPECT_TRUE(app_->busy());
  EXPECT_TRUE(app_->loading);
  EXPECT_TRUE(table("project")->cells().empty());
  EXPECT_TRUE(root_->isVisible());
  // The event loop runs: a timer fires, and a click on a tab is handled.
  QTimer beat;
  beat.setSingleShot(true);
  QSignalSpy beats(&beat, &QTimer::timeout);
  beat.start(0);
  EXPECT_TRUE(beats.wait(10000));
  auto* notebook = root_->findChild<QTabWidget*>("notebook");
  notebook->setCurrentIndex(2);
  EXPECT_EQ(notebook->currentIndex(), 2);
  EXPECT_TRUE(app_->busy());  // still reading
  EXPECT_FALSE(app_->timer().isActive());  // armed when the first read has ended

  gate_->let_through(1);
  settle();
  EXPECT_TRUE(app_->status_text().startsWith(totals_of("1002 个会话 / 6,001,000 Token")))
      << app_->status_text().toStdString();
  EXPECT_EQ(row_texts("month", 1), QStringList({"2026-01", "2", "6,000,000", "14.50"}));
  EXPECT_FALSE(app_->loading);
  EXPECT_TRUE(app_->timer().isActive());
  EXPECT_EQ(app_->reads_started(), 1);
}

// While the first read runs (and has read the data home as it was), the
// home changes and refreshes are asked; the running read's result must not
// be what stays on screen, and only one more read runs.
TEST_F(BackgroundReadTest, RefreshesDuringAReadMakeOneMoreReadWhoseResultWins) {
  enum class Home { missing, standard, zero_only };
  enum class Ask { button, tick, refresh_call };
  struct Case {
    const char* name;
    Home first;   // what the running read sees
    Home second;  // what the home holds when the refreshes are asked
    Ask ask;
    int asks;
  };
  const Case cases[] = {
      {"new data replaces old", Home::zero_only, Home::standard, Ask::button, 1},
      {"many asks, one more read", Home::zero_only, Home::standard, Ask::refresh_call, 3},
      {"a tick during the read", Home::zero_only, Home::standard, Ask::tick, 1},
      {"a failure of the older read is not reported", Home::missing, Home::standard, Ask::button, 2},
      {"the newer read's failure is", Home::standard, Home::missing, Ask::refresh_call, 1},
  };
  auto make_home = [&](Home home) {
    std::filesystem::remove(database());
    if (home == Home::standard) write_codex_home(home_.path(), standard_sessions());
    if (home == Home::zero_only)
      write_codex_home(home_.path(), {{"z1", "/work/zero", "gpt-5.5", 0, 1768132800, std::nullopt}});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_.boxes.clear();
    root_ = std::make_unique<QWidget>();
    make_home(c.first);
    start_gated();
    ASSERT_TRUE(gate_->wait_arrived(1));
    make_home(c.second);
    for (int i = 0; i < c.asks; ++i) {
      if (c.ask == Ask::button) root_->findChild<QPushButton*>("refresh_button")->click();
      if (c.ask == Ask::refresh_call) app_->refresh();
      if (c.ask == Ask::tick) app_->auto_refresh();
    }
    EXPECT_EQ(app_->reads_started(), 1);  // nothing started beside the running read
    gate_->let_through(2);
    settle();

    EXPECT_EQ(gate_->arrived(), 2);
    EXPECT_EQ(gate_->most_at_once(), 1);
    EXPECT_EQ(app_->reads_started(), 2);
    if (c.second == Home::standard) {
      EXPECT_TRUE(scripted_.boxes.empty());
      EXPECT_EQ(app_->snapshots_shown(), 1);
      EXPECT_TRUE(app_->status_text().startsWith(totals_of("1002 个会话 / 6,001,000 Token")))
          << app_->status_text().toStdString();
      EXPECT_EQ(row_texts("month", 1), QStringList({"2026-01", "2", "6,000,000", "14.50"}));
    } else {
      ASSERT_EQ(scripted_.boxes.size(), 1u);
      EXPECT_EQ(scripted_.boxes[0].title, "读取失败");
      EXPECT_EQ(scripted_.boxes[0].text, missing_index_message(database()));
      EXPECT_EQ(app_->status_text(), "读取失败:" + missing_index_message(database()));
      EXPECT_EQ(app_->snapshots_shown(), 0);
      EXPECT_TRUE(table("project")->cells().empty());
    }
    EXPECT_TRUE(app_->timer().isActive());
    app_.reset();
  }
}

TEST_F(BackgroundReadTest, ClosingDuringAReadIsSafe) {
  struct Case {
    const char* name;
    bool open_gate;  // the read is let through just before the window goes
  };
  const Case cases[] = {{"read still waiting", false}, {"read just let through", true}};
  write_codex_home(home_.path(), standard_sessions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_ = std::make_unique<QWidget>();
    start_gated();
    root_->show();
    ASSERT_TRUE(gate_->wait_arrived(1));
    app_->refresh();  // one more read due
    if (c.open_gate) gate_->let_through(2);
    root_->close();
    const auto before = std::chrono::steady_clock::now();
    app_.reset();
    // The gate gave way to the closing window, not to its own time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    // Whatever was posted to the gone window is dropped, not run.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(scripted_.boxes.empty());
    EXPECT_EQ(gate_->arrived(), 1);  // the due read never started
    root_.reset();
  }
}

// Closing the window while the core reads thousands of logs: the read stops
// between chunks of logs and the window goes within two seconds, instead of
// waiting for the last log. Every session's log is a name of one large log
// whose usage record is at its very start, so each is read to its start.
TEST_F(BackgroundReadTest, ClosingDuringALongReadOfLogsEndsItWithinTwoSeconds) {
  constexpr int SESSIONS = 3000;
  const std::filesystem::path big = home_ / "big.jsonl";
  {
    std::string log = usage_line(900, 100, 50) + "\n";
    const std::string filler = R"({"type":"response_item","payload":{"text":")" + std::string(1000, 'x') + "\"}}\n";
    while (log.size() < 8u * 1024 * 1024) log += filler;
    write_text(big, log);
  }
  std::string sql(threads_table_sql());
  sql += "BEGIN;\n";
  for (int i = 0; i < SESSIONS; ++i) {
    const std::filesystem::path log = home_ / "sessions" / ("s" + std::to_string(i) + ".jsonl");
    if (i == 0) std::filesystem::create_directories(log.parent_path());
    std::filesystem::create_hard_link(big, log);
    sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
           "sandbox_policy, approval_mode, tokens_used, model) VALUES ('s" +
           std::to_string(i) + "', '" + log.string() + "', 1768046400, 1768046400, 'cli', 'openai', '/work/p', 't', "
           "'p', 'a', 1050, 'gpt-5.5');\n";
  }
  make_database(database(), sql + "COMMIT;\n");

  // The core's own read, noting whether it ran to its end.
  const auto read_whole = std::make_shared<std::atomic<bool>>(false);
  app_ = std::make_unique<UsageApp>(root_.get(), app_dir_.path(), scripted_.dialogs(),
                                    [read_whole](const UsageRequest& request) {
                                      UsageSnapshot snapshot = read_snapshot(request);
                                      read_whole->store(true);
                                      return snapshot;
                                    });
  app_->live_watch()->set_enabled(false);
  root_->show();
  std::this_thread::sleep_for(300ms);
  root_->close();
  const auto before = std::chrono::steady_clock::now();
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(read_whole->load()) << "the read was not stopped";
  QCoreApplication::processEvents();
  EXPECT_TRUE(scripted_.boxes.empty());
}

}  // namespace
}  // namespace brelwick::test
