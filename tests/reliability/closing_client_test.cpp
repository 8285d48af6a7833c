// A client that opens the index, replaces a batch of rows in one
// transaction and closes again, over and over. Each close checkpoints and
// removes the -wal, so a run mostly finds the index without one and reads
// it without locks; a commit that lands during such a read must never show
// as a torn or mixed state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "reliability_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ROWS = 20000;
constexpr int BATCH = 500;
constexpr auto RUN_TIME = std::chrono::seconds(6);
// Runs go on past RUN_TIME until there are at least MIN_RUNS of them beside
// more than MIN_COMMITS commits, so that a slow build (sanitizers, a busy
// machine) still checks as many states; past MAX_RUN_TIME the minimums fail.
constexpr int MIN_RUNS = 3;
constexpr std::size_t MIN_COMMITS = 20;
constexpr auto MAX_RUN_TIME = std::chrono::seconds(90);

class ClosingWriter {
 public:
  explicit ClosingWriter(const DataHome& dirs) : dirs_(dirs) {
    make_database(dirs.index(), threads_table_sql(), /*wal=*/true);
    ClientConnection client(dirs.index());
    client.exec("BEGIN");
    for (int i = 0; i < ROWS; ++i) client.exec(row_sql(next_id_++, 1 + i % 7));
    client.exec("COMMIT");
    history_.push_back(Totals{ROWS, totals(client)});
  }

  void start() { thread_ = std::thread([this] { loop(); }); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~ClosingWriter() { stop(); }

  std::size_t committed() {
    std::lock_guard lock(mutex_);
    return history_.size();
  }
  std::vector<Totals> history() {
    std::lock_guard lock(mutex_);
    return history_;
  }
  const std::string& failure() const { return failure_; }

 private:
  std::string row_sql(int id, int tokens) {
    return insert_session_sql("s" + std::to_string(id), dirs_.home() / "none.jsonl",
                              "/work/p" + std::to_string(id % 13), "gpt-5.5", tokens);
  }

  static std::int64_t totals(ClientConnection& client) {
    return std::stoll(client.single("SELECT SUM(tokens_used) FROM threads"));
  }

  void loop() {
    std::mt19937 random(7);
    try {
      while (!stop_) {
        ClientConnection client(dirs_.index());
        client.exec("BEGIN IMMEDIATE");
        client.exec("DELETE FROM threads WHERE rowid IN (SELECT rowid FROM threads ORDER BY random() LIMIT " +
                    std::to_string(BATCH) + ")");
        std::string inserts;
        for (int i = 0; i < BATCH; ++i) inserts += row_sql(next_id_++, 1 + static_cast<int>(random() % 1000));
        client.exec(inserts);
        const Totals state{std::stoll(client.single("SELECT COUNT(*) FROM threads")), totals(client)};
        {
          // Recorded before the commit, so a run that sees it finds it.
          std::lock_guard lock(mutex_);
          history_.push_back(state);
        }
        client.exec("COMMIT");
      }  // the close checkpoints and removes the -wal
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }

  const DataHome& dirs_;
  int next_id_ = 0;
  std::mutex mutex_;
  std::vector<Totals> history_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string failure_;
};

TEST(ClosingClient, EveryRunReportsOneCommittedState) {
  DataHome dirs;
  ClosingWriter writer(dirs);
  writer.start();

  int runs = 0;
  const auto started = Clock::now();
  const auto enough = [&] {
    return Clock::now() >= started + RUN_TIME && runs >= MIN_RUNS && writer.committed() > MIN_COMMITS;
  };
  while (!enough() && Clock::now() < started + MAX_RUN_TIME && writer.failure().empty()) {
    const std::size_t first = writer.committed();
    const RunResult result = run_tool_on_real_clock({}, dirs);
    const std::size_t last = writer.committed();
    ++runs;
    SCOPED_TRACE("run " + std::to_string(runs));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto totals = console_totals(result.out);
    ASSERT_TRUE(totals.has_value()) << result.out;
    const auto history = writer.history();
    bool found = false;
    // The state current when the run began (the last one recorded may not
    // be committed yet), or any recorded while it went.
    for (std::size_t i = first >= 2 ? first - 2 : 0; i < last && !found; ++i) found = history[i] == *totals;
    EXPECT_TRUE(found) << "totals " << totals->sessions << " sessions, " << totals->tokens
                       << " tokens match no committed state";
  }
  writer.stop();
  ASSERT_EQ(writer.failure(), "");
  EXPECT_GE(runs, MIN_RUNS);
  EXPECT_GT(writer.committed(), MIN_COMMITS);
  std::printf("[          ] %d runs beside %zu commits\n", runs, writer.committed());

  // The last connection has closed: nothing of a reader's may be left.
  EXPECT_FALSE(fs::exists(dirs.home() / "state_5.sqlite-wal"));
  EXPECT_FALSE(fs::exists(dirs.home() / "state_5.sqlite-shm"));
}

}  // namespace
}  // namespace brelwick::test
