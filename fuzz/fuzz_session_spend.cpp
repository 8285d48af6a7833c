// Each session's own spend, read as the programs read it, on a small data
// home whose sessions' log is the input.
//
// The home's index holds three rows: "019b0000-0000-7000-8000-00000000000a"
// and "019b0000-0000-7000-8000-00000000000b", whose logs are both the input
// (a.jsonl, and b.jsonl.zst, the input compressed), and
// "019b0000-0000-7000-8000-00000000000c", whose log is a fixed one with a
// few records, a parent that a fuzzed header can name.
// Checks: the read returns or fails only with a file or counting error; it
// gives the same sessions on one thread as on two taking one log at a time;
// no session's own tokens, no share and nothing left where a session is
// counted is below 0; the project, day and model tables built from it hold
// no figure below 0; a read with a cut-off (the report's --days) returns
// too.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "client/index_location.h"
#include "counting/aggregation.h"
#include "counting/session_spend.h"
#include "formats/file_io.h"
#include "formats/number_format.h"
#include "prices/price_file.h"
#include "fuzz_files.h"

namespace {

namespace fs = std::filesystem;
using brelwick::fuzz::compressed;
using brelwick::fuzz::write_file;

const fs::path& home() {
  static const fs::path dir = brelwick::fuzz::scratch_dir("fuzz-spend");
  return dir;
}

constexpr std::int64_t CREATED = 1'797'000'000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string row_sql(std::string_view id, const fs::path& log, std::int64_t tokens) {
  return "INSERT INTO threads VALUES ('019b0000-0000-7000-8000-00000000000" + std::string(id) + "', '" + log.string() +
         "', '/w/" + std::string(id) + "', 'gpt-5.5', 'openai', " + std::to_string(tokens) + ", " +
         std::to_string(CREATED) + ", " + std::to_string(CREATED + 3 * 86'400) + ", 'cli');";
}

// The index and the parent's log, made once; the index dated a minute back,
// as the reader waits out one written within the last moments.
brelwick::IndexLocation make_home() {
  const std::string parent =
      R"({"timestamp":"2026-12-10T10:00:00Z","type":"session_meta","payload":{"id":"019b0000-0000-7000-8000-00000000000c","cwd":"/w/c"}})"
      "\n"
      R"({"timestamp":"2026-12-10T10:00:01Z","type":"turn_context","payload":{"cwd":"/w/c","model":"gpt-5.5"}})"
      "\n"
      R"({"timestamp":"2026-12-10T10:00:02Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":100,"cached_input_tokens":40,"output_tokens":10,"total_tokens":110}}}})"
      "\n"
      R"({"timestamp":"2026-12-10T10:00:03Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":300,"cached_input_tokens":200,"output_tokens":30,"total_tokens":330}}}})"
      "\n";
  write_file(home() / "c.jsonl", parent);
  const fs::path index = home() / "state_5.sqlite";
  std::error_code ec;
  fs::remove(index, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open(index.c_str(), &db) != SQLITE_OK) std::abort();
  const std::string sql =
      "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, cwd TEXT, model TEXT, model_provider TEXT, "
      "tokens_used INTEGER, created_at INTEGER, updated_at INTEGER, source TEXT);" +
      row_sql("c", home() / "c.jsonl", 330) + row_sql("a", home() / "a.jsonl", 500) +
      row_sql("b", home() / "b.jsonl.zst", 500);
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
  const auto minute_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  fs::last_write_time(index, minute_ago);
  brelwick::IndexLocation location;
  location.path = index;
  location.found = true;
  return location;
}

void check_spend(const std::vector<brelwick::SessionSpend>& sessions) {
  for (const brelwick::SessionSpend& session : sessions) {
    if (session.tokens < 0) fail("own tokens below 0");
    for (const brelwick::SpendShare& share : session.shares)
      if (share.tokens < 0) fail("a share below 0");
    const brelwick::HomeSpend left = brelwick::home_spend(session);
    if (left.tokens < 0) fail("the spend left where the session is counted is below 0");
    if (left.split && (left.split->input < 0 || left.split->cached_input < 0 || left.split->output < 0))
      fail("a split left below 0");
  }
  try {
    for (const auto& p : brelwick::build_project_summary(sessions, brelwick::DEFAULT_PRICES, true)) {
      if (p.tokens < 0 || p.cached_input < 0 || p.uncached_input < 0 || p.output_tokens < 0)
        fail("a project figure below 0");
    }
    for (const auto& m : brelwick::build_model_summary(sessions, brelwick::DEFAULT_PRICES, true)) {
      if (m.tokens < 0 || m.cached_input < 0 || m.uncached_input < 0 || m.output_tokens < 0)
        fail("a model figure below 0");
    }
    for (const auto& d : brelwick::build_trend(sessions, brelwick::DEFAULT_PRICES, brelwick::TrendUnit::day, true)) {
      if (d.tokens < 0) fail("a day's tokens below 0");
    }
  } catch (const brelwick::CountOverflowError&) {
  } catch (const brelwick::LocalDateError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const brelwick::IndexLocation index = make_home();
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  write_file(home() / "a.jsonl", log);
  write_file(home() / "b.jsonl.zst", compressed(log));

  brelwick::BlockReadPlan one_thread;
  one_thread.threads = 1;
  brelwick::BlockReadPlan two_threads;
  two_threads.threads = 2;
  two_threads.chunk = 1;
  try {
    const brelwick::SessionSpendReading first = brelwick::read_session_spend(index, std::nullopt, true, one_thread);
    const brelwick::SessionSpendReading second = brelwick::read_session_spend(index, std::nullopt, false, two_threads);
    if (first.sessions.size() != 3) fail("a row was lost");
    if (first.sessions != second.sessions || first.unresolved_forks != second.unresolved_forks)
      fail("another result on two threads");
    check_spend(first.sessions);
    // A cut-off a day after the rows were created: what they spent since.
    const auto since = brelwick::CutoffInstant(std::chrono::seconds(CREATED + 86'400));
    check_spend(brelwick::read_session_spend(index, since, true, one_thread).sessions);
  } catch (const brelwick::FileError&) {
  } catch (const brelwick::CountOverflowError&) {
  } catch (const brelwick::LocalDateError&) {
  }
  return 0;
}
