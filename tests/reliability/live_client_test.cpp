// The report tool running again and again while a client writes its index
// and its logs.
//
// The writer thread plays the client: a pool of read-write connections in
// WAL mode with a 5-second busy timeout (one per transaction, in turn), each
// checkpointing on its own as SQLite does after a few pages, inserting and
// updating session rows, and appending usage records to the sessions'
// rollout logs, often leaving a half-written last line that it finishes
// later. After every commit it records the index's totals under a lock, so
// a run can be checked against exactly the states committed while it went.
//
// Usage records are written as input = 3k, cached = k, output = k, so a
// project's token split read from a torn or mixed-up line would show up as
// a broken ratio.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/json_reader.h"
#include "reliability_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto RUN_TIME = std::chrono::seconds(6);
constexpr int POOL_SIZE = 3;
constexpr int MAX_SESSIONS = 150;

const char* const PROJECTS[] = {"/work/shop-api", "/work/site", "/srv/tools", "/home/dev/notes"};
const char* const MODELS[] = {"gpt-5.5", "gpt-5.4", "deepseek-v4-flash", "unpriced-model"};

struct SessionLog {
  fs::path path;
  int fd = -1;
  std::string written;   // every byte appended so far
  std::string pending;   // the rest of a line whose first part is written
  std::int64_t k = 0;    // the last complete record's k
};

class Writer {
 public:
  explicit Writer(const DataHome& dirs) : dirs_(dirs), random_(20250615) {
    make_database(dirs.index(), threads_table_sql(), /*wal=*/true);
    fs::create_directories(dirs.home() / "sessions");
    for (int i = 0; i < POOL_SIZE; ++i) {
      pool_.push_back(std::make_unique<ClientConnection>(dirs.index()));
      pool_.back()->exec("PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=16;");
    }
    history_.push_back(Totals{});
  }

  ~Writer() {
    stop();
    for (auto& [id, log] : logs_)
      if (log.fd >= 0) ::close(log.fd);
  }

  void start() {
    thread_ = std::thread([this] { loop(); });
  }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Number of states committed so far; state i is history()[i], 0 the
  // empty index.
  std::size_t committed() {
    std::lock_guard lock(mutex_);
    return history_.size();
  }
  std::vector<Totals> history() {
    std::lock_guard lock(mutex_);
    return history_;
  }
  // Sum of the last complete record's k over every session log.
  std::int64_t complete_k_sum() {
    std::lock_guard lock(mutex_);
    return k_sum_;
  }

  const std::string& failure() const { return failure_; }
  int commits() const { return commits_; }
  int appends() const { return appends_; }
  int torn_lines() const { return torn_; }

  void close_pool() { pool_.clear(); }
  const std::map<std::string, SessionLog>& logs() const { return logs_; }
  const std::map<std::string, std::int64_t>& tokens() const { return tokens_; }

 private:
  void loop() {
    try {
      while (!stop_) {
        write_index();
        append_logs();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }

  void write_index() {
    ClientConnection& db = *pool_[static_cast<std::size_t>(commits_ % POOL_SIZE)];
    db.exec("BEGIN IMMEDIATE");
    const int inserts = tokens_.size() < MAX_SESSIONS ? 1 + pick(3) : 0;
    for (int i = 0; i < inserts; ++i) {
      const std::string id = "s" + std::to_string(next_id_++);
      const fs::path log = dirs_.home() / "sessions" / (id + ".jsonl");
      // Some sessions start with no tokens and are left out until updated.
      const std::int64_t tokens = pick(4) == 0 ? 0 : 1 + pick(100000);
      db.exec(insert_session_sql(id, log, PROJECTS[pick(4)], MODELS[pick(4)], tokens));
      tokens_[id] = tokens;
      SessionLog& entry = logs_[id];
      entry.path = log;
      entry.fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (entry.fd < 0) throw std::runtime_error("cannot create " + log.string());
    }
    const int updates = tokens_.empty() ? 0 : 1 + pick(4);
    for (int i = 0; i < updates; ++i) {
      auto it = std::next(tokens_.begin(), pick(static_cast<int>(tokens_.size())));
      it->second += 1 + pick(5000);
      db.exec("UPDATE threads SET tokens_used = " + std::to_string(it->second) +
              ", updated_at = updated_at + 1 WHERE id = '" + it->first + "'");
    }
    // The totals as this transaction leaves them, read inside it.
    const auto row = db.rows("SELECT count(*), coalesce(sum(tokens_used), 0) FROM threads "
                             "WHERE tokens_used != 0")
                         .at(0);
    const Totals totals{std::stoll(row[0]), std::stoll(row[1])};
    std::lock_guard lock(mutex_);
    db.exec("COMMIT");
    history_.push_back(totals);
    ++commits_;
  }

  void append(SessionLog& log, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(log.fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("cannot append to " + log.path.string());
      done += static_cast<std::size_t>(n);
    }
    log.written += bytes;
    ++appends_;
  }

  // Counted before the line is written, so that the sum is never below what
  // a reader can have seen.
  void count_record(SessionLog& log, std::int64_t k) {
    std::lock_guard lock(mutex_);
    k_sum_ += k - log.k;
    log.k = k;
  }

  void append_logs() {
    if (logs_.empty()) return;
    for (int i = 0; i < 3; ++i) {
      auto it = std::next(logs_.begin(), pick(static_cast<int>(logs_.size())));
      SessionLog& log = it->second;
      if (!log.pending.empty()) {
        // Finish the torn line; only now does its record count.
        count_record(log, pending_k_[it->first]);
        append(log, log.pending + "\n");
        log.pending.clear();
        continue;
      }
      switch (pick(4)) {
        case 0:  // a line that mentions the key only inside a message
          append(log, R"({"type": "response_item", "payload": {"text": "see \"total_token_usage\""}})"
                      "\n");
          break;
        case 1: {  // a record whose line is only half written for now
          const std::int64_t k = log.k + 1 + pick(1000);
          const std::string line = usage_line(3 * k, k, k);
          const std::size_t cut = 1 + static_cast<std::size_t>(pick(static_cast<int>(line.size()) - 1));
          append(log, line.substr(0, cut));
          log.pending = line.substr(cut);
          pending_k_[it->first] = k;
          ++torn_;
          break;
        }
        default: {  // a whole record
          const std::int64_t k = log.k + 1 + pick(1000);
          count_record(log, k);
          append(log, usage_line(3 * k, k, k) + (pick(2) == 0 ? "\n" : "\r\n"));
        }
      }
    }
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  const DataHome& dirs_;
  std::mt19937 random_;
  std::vector<std::unique_ptr<ClientConnection>> pool_;
  std::map<std::string, std::int64_t> tokens_;
  std::map<std::string, SessionLog> logs_;
  std::map<std::string, std::int64_t> pending_k_;
  int next_id_ = 0;

  std::mutex mutex_;
  std::vector<Totals> history_;
  std::int64_t k_sum_ = 0;

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string failure_;
  int commits_ = 0;
  int appends_ = 0;
  int torn_ = 0;
};

std::int64_t member_integer(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find_last(name);
  if (value == nullptr) throw std::runtime_error("no member " + std::string(name));
  return json_integer(*value).value();
}

TEST(LiveClient, EveryRunSeesOneCommittedStateWhileTheClientWrites) {
  DataHome dirs;
  Writer writer(dirs);
  writer.start();

  int runs = 0;
  std::int64_t largest_k_seen = 0;
  const auto end = Clock::now() + RUN_TIME;
  while (Clock::now() < end && writer.failure().empty()) {
    const std::size_t first = writer.committed();
    const fs::path json = dirs.out("report.json");
    const RunResult result = run_tool_on_real_clock({"--json", json.string()}, dirs);
    const std::size_t last = writer.committed();
    const std::int64_t k_bound = writer.complete_k_sum();
    ++runs;
    SCOPED_TRACE("run " + std::to_string(runs));

    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.err, "");
    const auto totals = console_totals(result.out);
    ASSERT_TRUE(totals.has_value()) << result.out;
    // The state that was current when the run began, or one committed
    // while it went.
    const auto history = writer.history();
    bool found = false;
    for (std::size_t i = first - 1; i < last && !found; ++i) found = history[i] == *totals;
    EXPECT_TRUE(found) << "totals " << totals->sessions << " sessions, " << totals->tokens
                       << " tokens match no state committed during the run (states " << first - 1
                       << " to " << last - 1 << ")";

    // Token splits come only from whole records: every project keeps the
    // 3:1:1 ratio, and no session shows more than its log held at the end.
    const JsonValue doc = parse_json(std::string_view(read_text(json)).substr(3));
    std::int64_t k_seen = 0;
    for (const JsonValue& project : doc.find_last("projects")->items) {
      const std::int64_t cached = member_integer(project, "cached_input");
      EXPECT_EQ(member_integer(project, "uncached_input"), 2 * cached);
      EXPECT_EQ(member_integer(project, "output_tokens"), cached);
      k_seen += cached;
    }
    EXPECT_LE(k_seen, k_bound);
    largest_k_seen = std::max(largest_k_seen, k_seen);
  }
  writer.stop();
  ASSERT_EQ(writer.failure(), "");

  // The runs overlapped real work: many commits, appends and torn lines,
  // and the split totals the runs read grew past zero.
  EXPECT_GE(runs, 5);
  EXPECT_GT(writer.commits(), 100);
  EXPECT_GT(writer.torn_lines(), 20);
  EXPECT_GT(largest_k_seen, 0);
  std::printf("[          ] %d runs beside %d commits, %d log appends, %d torn lines\n", runs,
              writer.commits(), writer.appends(), writer.torn_lines());

  // The client's files hold exactly what the client wrote.
  for (const auto& [id, log] : writer.logs()) EXPECT_EQ(read_text(log.path), log.written) << id;
  writer.close_pool();
  ClientConnection check(dirs.index());
  EXPECT_EQ(check.single("PRAGMA integrity_check"), "ok");
  std::map<std::string, std::int64_t> stored;
  for (const auto& row : check.rows("SELECT id, tokens_used FROM threads"))
    stored[row[0]] = std::stoll(row[1]);
  EXPECT_EQ(stored, writer.tokens());
}

}  // namespace
}  // namespace brelwick::test
