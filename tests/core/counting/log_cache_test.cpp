#include "counting/log_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "captured_home.h"
#include "client/index_location.h"
#include "counting/session_spend.h"
#include "fixture.h"
#include "rollout_lines.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::CapturedHome;
using test::TempDir;

std::string text_of(const std::optional<std::string>& text) { return text ? '"' + *text + '"' : "-"; }
template <class T>
std::string text_of(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "-";
}
std::string text_of(const std::optional<UsageDetail>& split) {
  if (!split) return "-";
  return std::to_string(split->input) + "/" + std::to_string(split->cached_input) + "/" + std::to_string(split->output);
}

// Every field of a session, so that a difference shows which one.
std::string describe(const SessionSpend& s) {
  std::ostringstream out;
  out << "id=" << text_of(s.row.id) << " cwd=" << text_of(s.row.cwd) << " model=" << text_of(s.row.model)
      << " provider=" << text_of(s.row.model_provider) << " tokens_used=" << text_of(s.row.tokens_used)
      << " created=" << text_of(s.row.created_at) << " tokens=" << s.tokens << " split=" << text_of(s.split)
      << " counted=" << s.counted << " kind=" << static_cast<int>(s.kind) << " parent=" << text_of(s.parent_id)
      << " title=" << text_of(s.title) << " nickname=" << text_of(s.agent_nickname)
      << " role=" << text_of(s.agent_role) << " shares=[";
  for (const SpendShare& share : s.shares)
    out << "{" << text_of(share.cwd) << " " << share.model << " " << share.spent_at << " " << share.tokens << " "
        << text_of(share.split) << "}";
  out << "]";
  return out.str();
}

void expect_same(const SessionSpendReading& incremental, const SessionSpendReading& full) {
  ASSERT_EQ(incremental.sessions.size(), full.sessions.size());
  for (std::size_t i = 0; i < full.sessions.size(); ++i) {
    EXPECT_EQ(describe(incremental.sessions[i]), describe(full.sessions[i])) << "row " << i;
    EXPECT_TRUE(incremental.sessions[i] == full.sessions[i]) << "row " << i;
  }
  EXPECT_EQ(incremental.rollout_paths, full.rollout_paths);
  EXPECT_EQ(incremental.unresolved_forks, full.unresolved_forks);
  EXPECT_EQ(incremental.all_rollout_paths, full.all_rollout_paths);
  EXPECT_EQ(incremental.quota.has_value(), full.quota.has_value());
  if (incremental.quota && full.quota) {
    EXPECT_TRUE(*incremental.quota == *full.quota);
  }
}

std::string quoted(const std::string& text) { return "'" + test::replace_all(text, "'", "''") + "'"; }

void append_text(const fs::path& path, const std::string& text) {
  test::write_text(path, test::read_text(path) + text);
}

// Sets a file's modification time `seconds` after what it is: what a later
// tick of the clock gives a write. The tests keep no doubt window, so that
// every unchanged log is taken from the last read.
void move_mtime(const fs::path& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The lines of a text, each with its line end.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A client played step by step over a captured home: every log written
// anew line by line in the order the client began them, then the home
// changed as the client and its user change it. After every step, a read
// that takes what it can from the reads before gives what a first read of
// the home as it stands gives.
class IncrementalRead : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    home_.emplace(GetParam());
    location_.path = home_->index();
    location_.found = true;
  }

  void expect_same_as_full_read(const std::string& step) {
    SCOPED_TRACE(step);
    const BlockReadPlan plan{2, 3, 1};
    const SessionSpendReading incremental = read_session_spend(location_, std::nullopt, true, plan, &cache_);
    const SessionSpendReading full = read_session_spend(location_, std::nullopt, true, plan);
    expect_same(incremental, full);
    ++steps_;
  }

  std::optional<CapturedHome> home_;
  IndexLocation location_;
  LogCache cache_{0};
  int steps_ = 0;
};

TEST_P(IncrementalRead, GivesWhatAFullReadGivesAfterEveryStep) {
  struct Log {
    fs::path path;
    std::string bytes;
  };
  std::vector<Log> logs;
  for (const auto& entry : fs::recursive_directory_iterator(home_->home()))
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("rollout-"))
      logs.push_back(Log{entry.path(), test::read_text(entry.path())});
  ASSERT_FALSE(logs.empty());
  std::sort(logs.begin(), logs.end(),
            [](const Log& a, const Log& b) { return a.path.filename() < b.path.filename(); });
  for (const Log& log : logs) fs::remove(log.path);
  expect_same_as_full_read("no logs yet");

  // Each log begun with its first line, then written in two more parts.
  for (const Log& log : logs) {
    const std::string name = log.path.filename().string();
    if (name.ends_with(".zst")) {
      test::write_text(log.path, log.bytes);
      expect_same_as_full_read("compressed " + name);
      continue;
    }
    const std::vector<std::string> lines = split_lines(log.bytes);
    const std::size_t half = (lines.size() + 1) / 2;
    std::string written;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      written += lines[k];
      if (k == 0 || k + 1 == half || k + 1 == lines.size()) {
        test::write_text(log.path, written);
        move_mtime(log.path, static_cast<int>(k) + 1);
        expect_same_as_full_read("wrote " + std::to_string(k + 1) + " lines of " + name);
      }
    }
  }

  // The newest plain log, as the client and its user go on with it.
  const auto plain = std::find_if(logs.rbegin(), logs.rend(),
                                  [](const Log& log) { return !log.path.string().ends_with(".zst"); });
  if (plain == logs.rend()) return;
  const fs::path path = plain->path;
  const std::string name = path.filename().string();

  append_text(path, test::usage_line(900'000'000, 100'000, 5'000) + "\n");
  expect_same_as_full_read("a response appended to " + name);

  append_text(path, R"({"timestamp":"2026-12-16T09:00:00.000Z","type":"turn_context","payload":{"cwd":"/elsewhere","model":"gpt-other"}})"
                    "\n" +
                        test::usage_line(900'000'001, 100'000, 6'000) + "\n");
  expect_same_as_full_read("resumed elsewhere on another model");

  // Another text of the same size in place: only the times tell.
  {
    std::string bytes = test::read_text(path);
    const std::size_t at = bytes.rfind("900000001");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 9, "900000777");
    const std::uint64_t size = fs::file_size(path);
    test::write_text(path, bytes);
    ASSERT_EQ(fs::file_size(path), size);
    move_mtime(path, 60);
    expect_same_as_full_read("rewritten in place at the same size");
  }
  // Another file of the same size and time in its place: another inode.
  {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string bytes = test::read_text(path);
    const std::size_t at = bytes.rfind("900000777");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 9, "900000333");
    const fs::path replacement = path.string() + ".new";
    test::write_text(replacement, bytes);
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
    fs::rename(replacement, path);
    expect_same_as_full_read("replaced by another file of the same size and time");
  }

  const fs::path compressed = path.string() + ".zst";
  test::write_compressed(compressed, test::read_text(path));
  fs::remove(path);
  expect_same_as_full_read("compressed");

  const fs::path archived = home_->home() / "archived_sessions" / compressed.filename();
  fs::create_directories(archived.parent_path());
  fs::rename(compressed, archived);
  test::make_database(location_.path, "UPDATE threads SET rollout_path = " + quoted(archived.string()) +
                              " WHERE rollout_path = " + quoted(path.string()) + ";");
  expect_same_as_full_read("archived");

  // The first log gone: forks of it lose their parent.
  fs::remove(logs.front().path);
  expect_same_as_full_read("first log deleted");

  const fs::path started = path.parent_path() / "rollout-2026-12-16T10-00-00-0000000a-0000-7000-8000-000000000001.jsonl";
  test::write_text(started, R"({"timestamp":"2026-12-16T10:00:00.000Z","type":"session_meta","payload":{"id":"0000000a-0000-7000-8000-000000000001","cwd":"/new"}})"
                            "\n" +
                                test::usage_line(70, 10, 7) + "\n");
  test::make_database(location_.path,
          "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
          "sandbox_policy, approval_mode, tokens_used, model) VALUES ('0000000a-0000-7000-8000-000000000001', " +
              quoted(started.string()) + ", 1797415200, 1797415200, 'cli', 'openai', '/new', 't', 'x', 'x', 77, 'gpt-5.5');");
  expect_same_as_full_read("a session started");
  EXPECT_GT(steps_, 8);
}

INSTANTIATE_TEST_SUITE_P(CapturedHomes, IncrementalRead, testing::ValuesIn(test::CAPTURED_HOME_KINDS),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return test::captured_home_test_name(param.param);
                         });

// A session of `responses` responses in folder /w/<n % 3>.
std::string small_log(int n, int responses) {
  std::string log = R"({"timestamp":"2026-12-14T10:00:00.000Z","type":"session_meta","payload":{"id":"s)" +
                    std::to_string(n) + R"(","cwd":"/w/)" + std::to_string(n % 3) + "\"}}\n";
  for (int r = 1; r <= responses; ++r) log += test::usage_line(100 * r, 10 * r, r) + "\n";
  return log;
}

// Which logs a read opens after a change: only the changed ones, unless
// they were written so shortly before the last read that their times
// cannot tell a change (then every such log is read again).
TEST(IncrementalReadOpens, OnlyTheLogsThatChanged) {
  constexpr int SESSIONS = 6;
  struct Case {
    const char* why;
    std::int64_t doubt_ns;
    std::function<void(const fs::path&)> change;
    std::map<std::string, int> expected;
  };
  const auto log_name = [](int n) { return "rollout-s" + std::to_string(n) + ".jsonl"; };
  const std::vector<Case> cases = {
      {"nothing changed", 0, [](const fs::path&) {}, {}},
      {"one log grew", 0,
       [&](const fs::path& dir) { append_text(dir / log_name(2), test::usage_line(900, 90, 9) + "\n"); },
       {{log_name(2), 1}}},
      {"one log touched", 0, [&](const fs::path& dir) { move_mtime(dir / log_name(4), 5); }, {{log_name(4), 1}}},
      {"logs written just now are doubted", LogCache::DOUBT_NS, [](const fs::path&) {},
       {{log_name(0), 1}, {log_name(1), 1}, {log_name(2), 1}, {log_name(3), 1}, {log_name(4), 1}, {log_name(5), 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    std::string sql(test::threads_table_sql());
    for (int n = 0; n < SESSIONS; ++n) {
      const fs::path log = dir.path() / log_name(n);
      test::write_text(log, small_log(n, 3));
      sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
             "sandbox_policy, approval_mode, tokens_used, model) VALUES ('s" +
             std::to_string(n) + "', '" + log.string() + "', 1797242400, 1797242400, 'cli', 'openai', '/w/" +
             std::to_string(n % 3) + "', 't', 'x', 'x', 303, 'gpt-5.5');\n";
    }
    IndexLocation location;
    location.path = dir.path() / "state_5.sqlite";
    location.found = true;
    test::make_database(location.path, sql);
    LogCache cache(c.doubt_ns);
    const BlockReadPlan plan{2, 4096, 2};
    read_session_spend(location, std::nullopt, true, plan, &cache);
    c.change(dir.path());
    SessionSpendReading again;
    const auto opens = test::opens_during(dir.path(), [&] { again = read_session_spend(location, std::nullopt, true, plan, &cache); }, "rollout-");
    EXPECT_EQ(opens, c.expected);
    expect_same(again, read_session_spend(location, std::nullopt, true, plan));
    EXPECT_EQ(cache.size(), static_cast<std::size_t>(SESSIONS));
  }
}

// The rate-limit windows are kept for the log whose snapshot the result
// took, no other. When that log goes, or changes so that it carries none,
// the next newest snapshot wins, and its log is read again for its windows:
// the result is the full read's, and only that log is opened.
TEST(IncrementalReadQuota, AnOlderSnapshotWinsOnceTheNewestIsGone) {
  const auto count_at = [](int minute, std::int64_t input, double percent) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2026-12-14T10:%02d:00.000Z", minute);
    return std::string(R"({"timestamp":")") + stamp +
           R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(input) +
           R"(,"cached_input_tokens":0,"output_tokens":1}},"rate_limits":{"primary":{"used_percent":)" +
           std::to_string(percent) + R"(,"window_minutes":300,"resets_at":1797258445}}}})" + "\n";
  };
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"the newest log deleted", [](const fs::path& dir) { fs::remove(dir / "rollout-s2.jsonl"); }},
      {"the newest log without its snapshot",
       [](const fs::path& dir) { test::write_text(dir / "rollout-s2.jsonl", test::usage_line(5, 0, 1) + "\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    std::string sql(test::threads_table_sql());
    for (int n = 0; n < 3; ++n) {
      const fs::path log = dir.path() / ("rollout-s" + std::to_string(n) + ".jsonl");
      test::write_text(log, small_log(n, 1) + count_at(10 + n, 1000 + n, 20.0 + 10 * n));
      sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
             "sandbox_policy, approval_mode, tokens_used, model) VALUES ('s" +
             std::to_string(n) + "', '" + log.string() + "', 1797242400, 1797242400, 'cli', 'openai', '/w', 't', "
             "'x', 'x', 1001, 'gpt-5.5');\n";
    }
    IndexLocation location;
    location.path = dir.path() / "state_5.sqlite";
    location.found = true;
    test::make_database(location.path, sql);
    LogCache cache(0);
    const BlockReadPlan plan{2, 4096, 1};
    const SessionSpendReading first = read_session_spend(location, std::nullopt, true, plan, &cache);
    ASSERT_TRUE(first.quota && first.quota->primary);
    EXPECT_EQ(first.quota->primary->used_percent, 40.0);
    c.change(dir.path());
    SessionSpendReading again;
    const auto opens =
        test::opens_during(dir.path(), [&] { again = read_session_spend(location, std::nullopt, true, plan, &cache); }, "rollout-");
    const SessionSpendReading full = read_session_spend(location, std::nullopt, true, plan);
    expect_same(again, full);
    ASSERT_TRUE(again.quota && again.quota->primary);
    EXPECT_EQ(again.quota->primary->used_percent, 30.0);
    EXPECT_EQ(opens.count("rollout-s1.jsonl"), 1u);
    EXPECT_EQ(opens.count("rollout-s0.jsonl"), 0u);
    // And the windows of that log are kept from now on: nothing is opened.
    const auto quiet = test::opens_during(dir.path(), [&] { again = read_session_spend(location, std::nullopt, true, plan, &cache); }, "rollout-");
    EXPECT_TRUE(quiet.empty());
    expect_same(again, full);
  }
}

}  // namespace
}  // namespace brelwick
