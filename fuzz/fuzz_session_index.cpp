// The session index reader over arbitrary database files.
//
// Input: the bytes of the index file itself (the seeds are real indexes of
// the client's schema, so mutations reach the table and row layers, not only
// the header, and indexes whose threads is a view, slow to compute, or has
// damaged pages). When the input holds the line "--wal--", what follows it
// is written as the index's -wal, with no -shm beside it: the read that
// builds the WAL's index in its own memory. Whatever the bytes, the readers
// either return rows or fail with the database engine's or the file
// system's description; rows come only from a table threads whose
// structure check passes; every text they return is UTF-8; no read takes
// much longer than the statement's time budget; the -shm is never created;
// the aggregation over the rows either gives records or ends with the
// counting error, never a wrapped number.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "client/index_location.h"
#include "client/session_index.h"
#include "client/session_index_internal.h"
#include "counting/aggregation.h"
#include "counting/session_spend.h"
#include "formats/file_io.h"
#include "formats/number_format.h"
#include "formats/text_rules.h"
#include "prices/price_file.h"
#include "fuzz_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path& home() {
  static const fs::path dir = brelwick::fuzz::scratch_dir("fuzz-index");
  return dir;
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Dated a minute back: the reader waits out a file written within the
  // last moments, as a real index rarely is, and would spend each run on it.
  brelwick::fuzz::write_file(path, bytes, [](int fd) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ::futimens(fd, times);
  });
}

void write_index(std::string_view bytes) {
  constexpr std::string_view WAL_MARK = "\n--wal--\n";
  const fs::path index = home() / "state_5.sqlite";
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(index.string() + suffix, ec);
  const auto mark = bytes.find(WAL_MARK);
  write_file(index, bytes.substr(0, mark));
  if (mark != std::string_view::npos) write_file(index.string() + "-wal", bytes.substr(mark + WAL_MARK.size()));
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// What the engine itself says of the file: whether threads is a table.
// Opened immutable, so that it reads the main
// file only and creates nothing, whatever the -wal holds.
bool threads_is_a_table() {
  sqlite3* db = nullptr;
  const std::string uri = "file:" + (home() / "state_5.sqlite").string() + "?mode=ro&immutable=1";
  bool sound = false;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type FROM sqlite_master WHERE name = 'threads' COLLATE NOCASE", -1, &stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      sound = type != nullptr && std::string_view(type) == "table";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return sound;
}

void check_text(const std::optional<std::string>& text) {
  if (text && !brelwick::is_valid_utf8(*text)) {
    std::fprintf(stderr, "a text from the index is not UTF-8\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write_index(bytes);
  const bool with_wal = fs::exists(home() / "state_5.sqlite-wal");
  // A short budget keeps slow inputs cheap; each read must end soon after.
  const brelwick::ScopedStatementTimeBudget budget(std::chrono::milliseconds(500));
  // Most inputs have no threads and were written a moment ago: no waiting
  // for a client to finish creating them.
  const brelwick::ScopedIndexCreationWait no_wait(std::chrono::milliseconds(0));
  std::vector<brelwick::SessionRow> rows;
  std::vector<brelwick::SessionSpend> sessions;
  const auto started = std::chrono::steady_clock::now();
  bool read = false;
  try {
    // The rows, then the rows with their logs on one thread, then the rows
    // of a cut-off as the report's --days reads them: three statements.
    const brelwick::IndexLocation index = brelwick::locate_session_index(home());
    brelwick::for_each_session(
        index, std::nullopt, [&rows](brelwick::IndexedSession&& session) { rows.push_back(std::move(session.row)); },
        [&rows] { rows.clear(); });
    brelwick::BlockReadPlan one_thread;
    one_thread.threads = 1;
    sessions = brelwick::read_session_spend(index, std::nullopt, true, one_thread).sessions;
    brelwick::for_each_session(
        index, brelwick::CutoffInstant(std::chrono::seconds(1'700'000'000)), [](brelwick::IndexedSession&&) {},
        [] {}, true);
    read = true;
  } catch (const brelwick::DatabaseError&) {
  } catch (const brelwick::FileError&) {
  } catch (const brelwick::CountOverflowError&) {
  }
  // Three statements with their checks, and a few pauses while a file
  // looked recently changed; the bound is the one promised for any input,
  // generous for a sanitizer build on a busy machine.
  if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) fail("a read ran past its time budget");
  if (fs::exists(home() / "state_5.sqlite-shm")) fail("the read created a -shm");
  // Without a -wal the main file is all there is: rows came from a table.
  if (read && !with_wal && !threads_is_a_table()) fail("rows read from a threads that is no table");
  if (!read) return 0;
  for (const auto& row : rows) {
    check_text(row.id);
    check_text(row.cwd);
    check_text(row.model);
    check_text(row.model_provider);
  }
  try {
    const auto summary = brelwick::build_project_summary(sessions, brelwick::DEFAULT_PRICES, true);
    brelwick::summary_totals(summary);
  } catch (const brelwick::CountOverflowError&) {
  }
  return 0;
}
