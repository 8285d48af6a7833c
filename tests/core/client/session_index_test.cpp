// The session index: rows, the cut-off, engine failures, read-only opens
// and the token splits that the rows' logs give.
#include "client/rollout_scan.h"
#include "client/session_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "client/session_index_internal.h"
#include "counting/session_spend.h"
#include "fixture.h"
#include "index_rows.h"
#include "rollout_lines.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::make_database;
using test::ScopedEnv;
using test::snapshot_tree;
using test::TempDir;
using test::usage_line;
using test::write_text;

// A table with every column nullable, so NULL handling can be exercised.
constexpr std::string_view LOOSE_THREADS =
    "CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT, model_provider TEXT, "
    "tokens_used INTEGER, created_at INTEGER);\n";

class SessionIndex : public ::testing::Test {
 protected:
  TempDir home;
  void make(std::string_view inserts, bool wal = false) {
    make_database(home / "state_5.sqlite", std::string(LOOSE_THREADS) + std::string(inserts), wal);
  }
};

TEST_F(SessionIndex, MissingIndexRaisesWithThePathItLookedAt) {
  try {
    test::index_rows(home.path());
    FAIL() << "no exception";
  } catch (const FatalInputError& e) {
    EXPECT_EQ(e.path(), home / "state_5.sqlite");
  }
  EXPECT_TRUE(load_rollout_paths(locate_session_index(home.path())).empty());
  EXPECT_FALSE(fs::exists(home / "state_5.sqlite"));  // never created
}

TEST_F(SessionIndex, RowsWithNullsInDatabaseOrder) {
  make(R"(INSERT INTO threads VALUES ('b', NULL, '/p', 'gpt-5.5', 'openai', 10, 100);
          INSERT INTO threads VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);
          INSERT INTO threads VALUES ('a', NULL, 'C:\x', '', 'x', 0, -5);)");
  const auto rows = test::index_rows(home.path());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (SessionRow{"b", "/p", "gpt-5.5", "openai", 10, 100}));
  EXPECT_EQ(rows[1], SessionRow{});
  EXPECT_EQ(rows[2], (SessionRow{"a", "C:\\x", "", "x", 0, -5}));
}

TEST_F(SessionIndex, CutOffDropsTheFractionAndNeverPassesNull) {
  make(R"(INSERT INTO threads VALUES ('early', NULL, NULL, NULL, NULL, 1, 999);
          INSERT INTO threads VALUES ('exact', NULL, NULL, NULL, NULL, 1, 1000);
          INSERT INTO threads VALUES ('late', NULL, NULL, NULL, NULL, 1, 1001);
          INSERT INTO threads VALUES ('null', NULL, NULL, NULL, NULL, 1, NULL);)");
  using namespace std::chrono;
  const auto cutoff = CutoffInstant(milliseconds(1000'900));
  std::vector<std::string> ids;
  for (const auto& row : test::index_rows(home.path(), cutoff)) ids.push_back(*row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"exact", "late"}));
  EXPECT_EQ(test::index_rows(home.path()).size(), 4u);
}

TEST_F(SessionIndex, CutOffBeforeTheEpochTruncatesTowardZero) {
  make(R"(INSERT INTO threads VALUES ('a', NULL, NULL, NULL, NULL, 1, -8);
          INSERT INTO threads VALUES ('b', NULL, NULL, NULL, NULL, 1, -7);)");
  using namespace std::chrono;
  std::vector<std::string> ids;
  for (const auto& row : test::index_rows(home.path(), CutoffInstant(milliseconds(-7'900)))) ids.push_back(*row.id);
  EXPECT_EQ(ids, std::vector<std::string>{"b"});
  // A look-back to year 1 is far beyond the nanosecond clock and still selects everything.
  const auto year_one = CutoffInstant(sys_days(year{1} / 1 / 1));
  EXPECT_EQ(test::index_rows(home.path(), year_one).size(), 2u);
}

TEST_F(SessionIndex, EngineFailuresPropagateWithTheirDescription) {
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> build;
    const char* message_part;
  };
  const Case cases[] = {
      {"not a database", [](const fs::path& p) { write_text(p, std::string(4096, 'x')); }, "not a database"},
      // Written a minute ago: no index the client is creating now.
      {"no threads table",
       [](const fs::path& p) {
         make_database(p, "CREATE TABLE other (x);");
         fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(1));
       },
       "no such table"},
      {"a named column missing",
       [](const fs::path& p) { make_database(p, "CREATE TABLE threads (id, cwd, model_provider, tokens_used, created_at);"); },
       "no such column: model"},
      {"a directory at the path", [](const fs::path& p) { fs::create_directories(p); }, "state_5.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    c.build(dir / "state_5.sqlite");
    try {
      test::index_rows(dir.path());
      ADD_FAILURE() << "no exception";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.kind(), DatabaseError::Kind::engine) << e.what();
      EXPECT_EQ(e.path(), dir / "state_5.sqlite");
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST_F(SessionIndex, ReadingChangesNothingInRollbackOrWalMode) {
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    TempDir dir;
    write_text(dir / "s1.jsonl", usage_line(10, 4, 2) + "\n");
    make_database(dir / "state_5.sqlite",
                  std::string(LOOSE_THREADS) + "INSERT INTO threads VALUES ('s1', '" + (dir / "s1.jsonl").string() +
                      "', '/p', 'm', 'x', 5, 1);",
                  wal);
    const auto before = snapshot_tree(dir.path());
    EXPECT_EQ(test::index_rows(dir.path()).size(), 1u);
    const SessionSpendReading reading = read_session_spend(locate_session_index(dir.path()), std::nullopt);
    ASSERT_EQ(reading.sessions.size(), 1u);
    EXPECT_EQ(reading.sessions[0].split, (UsageDetail{10, 4, 2}));
    EXPECT_EQ(test::snapshot_difference(before, snapshot_tree(dir.path())), "");
  }
}

// A header whose read version alone says WAL sends the engine to its WAL,
// which would make a -shm beside the client's index: such a file is read
// like a WAL index without its -wal, creating nothing.
TEST_F(SessionIndex, ReadVersionAloneSayingWalCreatesNothing) {
  make("INSERT INTO threads VALUES ('s1', NULL, '/p', 'm', 'x', 5, 1);");
  const fs::path index = home / "state_5.sqlite";
  std::string bytes = test::read_text(index);
  bytes[18] = 1;
  bytes[19] = 2;
  write_text(index, bytes);
  const auto before = snapshot_tree(home.path());
  try {
    test::index_rows(home.path());
  } catch (const DatabaseError&) {
    // Refusing the file is as good as reading it; touching it is not.
  }
  EXPECT_EQ(test::snapshot_difference(before, snapshot_tree(home.path())), "");
}

TEST_F(SessionIndex, WalReaderSeesUncheckpointedRowsAndLeavesClientFilesAlone) {
  make("", true);
  // A client connection left open with rows only in the WAL.
  sqlite3* client = nullptr;
  ASSERT_EQ(sqlite3_open((home / "state_5.sqlite").c_str(), &client), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(client, "PRAGMA wal_autocheckpoint=0; INSERT INTO threads VALUES ('w', NULL, '/p', 'm', 'x', 7, 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto before = snapshot_tree(home.path());
  const auto rows = test::index_rows(home.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tokens_used, 7);
  EXPECT_EQ(test::snapshot_difference(before, snapshot_tree(home.path()), {"-shm"}), "");
  sqlite3_close(client);
}

TEST_F(SessionIndex, TokenSplitPerRow) {
  write_text(home / "a.jsonl", usage_line(100, 40, 5) + "\n");
  write_text(home / "b.jsonl", usage_line(7, 0, 1) + "\n");
  write_text(home / "none.jsonl", "{\"type\":\"session_meta\"}\n");
  fs::create_directories(home / "dir.jsonl");
  const std::string a = (home / "a.jsonl").string();
  make("INSERT INTO threads VALUES ('a', '  \\\\?\\" + a + " ', NULL, NULL, NULL, 1, 1);"  // prefix and spaces
       "INSERT INTO threads VALUES ('b', '" + (home / "b.jsonl").string() + "', NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES ('none', '" + (home / "none.jsonl").string() + "', NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES ('dir', '" + (home / "dir.jsonl").string() + "', NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES ('missing', '/no/such/file', NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES ('null', NULL, NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES ('empty', '', NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES ('blank', '   ', NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES (NULL, '" + a + "', NULL, NULL, NULL, 1, 1);"
       "INSERT INTO threads VALUES ('b', '" + a + "', NULL, NULL, NULL, 1, 1);");  // a later row replaces
  const SessionSpendReading reading = read_session_spend(locate_session_index(home.path()), std::nullopt);
  std::vector<std::pair<std::optional<std::string>, std::optional<UsageDetail>>> splits;
  for (const SessionSpend& session : reading.sessions) splits.emplace_back(session.row.id, session.split);
  const UsageDetail a_split{100, 40, 5};
  // Rows that share an id take the split of the last of them whose log
  // gives one; a row without an id keeps its own.
  const std::vector<std::pair<std::optional<std::string>, std::optional<UsageDetail>>> expected = {
      {"a", a_split},           {"b", a_split},           {"none", std::nullopt},  {"dir", std::nullopt},
      {"missing", std::nullopt}, {"null", std::nullopt},  {"empty", std::nullopt}, {"blank", std::nullopt},
      {std::nullopt, a_split},  {"b", a_split},
  };
  EXPECT_EQ(splits, expected);

}

// The index may hold any bytes in a text column: what comes out is UTF-8,
// each ill-formed sequence replaced, valid texts untouched.
TEST_F(SessionIndex, TextsAreDecodedWithReplacement) {
  make("INSERT INTO threads VALUES (CAST(x'6964ff' AS TEXT), NULL, CAST(x'2f772fff' AS TEXT), "
       "CAST(x'67707480' AS TEXT), '中文', 1, 1);");
  const std::vector<SessionRow> rows = test::index_rows(home.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "id\uFFFD");
  EXPECT_EQ(rows[0].cwd, "/w/\uFFFD");
  EXPECT_EQ(rows[0].model, "gpt\uFFFD");
  EXPECT_EQ(rows[0].model_provider, "中文");
}

// A WAL index that no client has open is read without the client's locks:
// with no -wal at all (immutable), or with a -wal but no -shm (a copied
// data home). A client that writes while such a read runs makes its rows
// stale, and the comparison after the read must send it round again.
TEST(SessionIndexUnlockedRead, AClientWritingDuringTheReadIsSeen) {
  for (const bool with_wal : {false, true}) {
    SCOPED_TRACE(with_wal ? "-wal without -shm" : "no -wal");
    TempDir staging, home;
    const fs::path built = staging / "state_5.sqlite";
    const fs::path index = home / "state_5.sqlite";
    make_database(built, std::string(LOOSE_THREADS) + "INSERT INTO threads VALUES ('a', NULL, NULL, NULL, NULL, 1, 1);",
                  /*wal=*/true);
    {
      sqlite3* client = nullptr;
      ASSERT_EQ(sqlite3_open(built.c_str(), &client), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(client, "PRAGMA wal_autocheckpoint = 0; "
                                     "INSERT INTO threads VALUES ('b', NULL, NULL, NULL, NULL, 2, 2);",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      fs::copy_file(built, index);
      if (with_wal) fs::copy_file(built.string() + "-wal", index.string() + "-wal");
      sqlite3_close(client);
    }
    if (!with_wal) {
      // The copy of the main file alone lacks the row in the -wal.
      sqlite3* client = nullptr;
      ASSERT_EQ(sqlite3_open(index.c_str(), &client), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(client, "INSERT INTO threads VALUES ('b', NULL, NULL, NULL, NULL, 2, 2);", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(client);
    }
    ASSERT_EQ(fs::exists(index.string() + "-wal"), with_wal);
    ASSERT_FALSE(fs::exists(index.string() + "-shm"));

    int reads = 0;
    const ScopedUnlockedReadHook hook([&] {
      if (++reads > 1) return;
      sqlite3* client = nullptr;
      ASSERT_EQ(sqlite3_open(index.c_str(), &client), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(client, "INSERT INTO threads VALUES ('c', NULL, NULL, NULL, NULL, 3, 3);", nullptr,
                             nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(client);
    });
    const std::vector<SessionRow> rows = test::index_rows(home.path());
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].id, "c");
  }
}

// A -wal beside an index that no client has open is read without creating
// the -shm and without touching either file, whatever the header says and
// whatever the -wal holds: one in the log's format from another database,
// garbage (which fails at once rather than after the engine's ten seconds
// of waiting for a writer to repair it), and one beside an empty file,
// which the engine would otherwise delete as left over.
TEST(SessionIndexUnlockedRead, AnyWalWithoutShmLeavesTheFilesAsTheyWere) {
  TempDir other;
  make_database(other / "w.sqlite", std::string(LOOSE_THREADS), /*wal=*/true);
  {
    sqlite3* client = nullptr;
    ASSERT_EQ(sqlite3_open((other / "w.sqlite").c_str(), &client), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(client, "PRAGMA wal_autocheckpoint = 0; INSERT INTO threads VALUES ('w', NULL, NULL, NULL, NULL, 1, 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    fs::copy_file(other / "w.sqlite-wal", other / "saved-wal");
    sqlite3_close(client);
  }
  const std::string foreign_wal = test::read_text(other / "saved-wal");
  const struct {
    const char* why;
    bool empty_index;
    std::string wal;
  } cases[] = {
      {"a rollback index with another database's -wal", false, foreign_wal},
      {"a rollback index with a garbage -wal", false, std::string(70000, '\x5a')},
      {"an empty index with a -wal", true, foreign_wal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir home;
    if (c.empty_index)
      write_text(home / "state_5.sqlite", "");
    else
      make_database(home / "state_5.sqlite",
                    std::string(LOOSE_THREADS) + "INSERT INTO threads VALUES ('a', NULL, NULL, NULL, NULL, 1, 1);");
    write_text(home / "state_5.sqlite-wal", c.wal);
    // Written a minute ago, as a client's files at rest are.
    for (const char* name : {"state_5.sqlite", "state_5.sqlite-wal"})
      fs::last_write_time(home / name, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const auto before = snapshot_tree(home.path());
    const auto started = std::chrono::steady_clock::now();
    try {
      test::index_rows(home.path());
    } catch (const DatabaseError&) {
      // Whether such a pair reads is the engine's business; a failure is fine.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(test::snapshot_difference(before, snapshot_tree(home.path())), "");
  }
}

// threads must be a table: a view (whatever its letter case) is no
// session index, and the check answers at once even for an endless one.
TEST(SessionIndexChecks, ThreadsThatIsNoTableIsRefused) {
  const char* const views[] = {
      "CREATE TABLE t (id, rollout_path, cwd, model, model_provider, tokens_used, created_at);"
      "CREATE VIEW threads AS SELECT * FROM t;",
      "CREATE VIEW THREADS AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
      "SELECT i AS id, NULL AS rollout_path, NULL AS cwd, NULL AS model, NULL AS model_provider, "
      "1 AS tokens_used, 1 AS created_at FROM n;",
  };
  for (const char* sql : views) {
    SCOPED_TRACE(sql);
    TempDir home;
    make_database(home / "state_5.sqlite", sql);
    for (const auto& read : std::vector<std::function<void()>>{[&] { test::index_rows(home.path()); },
                                                                 [&] { load_rollout_paths(locate_session_index(home.path())); }}) {
      try {
        read();
        ADD_FAILURE() << "no exception";
      } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseError::Kind::not_session_index) << e.what();
        EXPECT_EQ(e.path(), home / "state_5.sqlite");
      }
    }
  }
}

// A link to the index in another directory: the -wal beside the real file
// holds committed rows that the main file does not have yet, and a run
// through the link must see them.
TEST(SessionIndexLink, WalBesideTheLinkTargetIsRead) {
  TempDir real_dir, home;
  const fs::path real = real_dir / "state_5.sqlite";
  make_database(real, std::string(LOOSE_THREADS) + "INSERT INTO threads VALUES ('a', NULL, NULL, NULL, NULL, 1, 1);",
                /*wal=*/true);
  sqlite3* client = nullptr;
  ASSERT_EQ(sqlite3_open(real.c_str(), &client), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(client, "PRAGMA wal_autocheckpoint = 0; "
                                 "INSERT INTO threads VALUES ('b', NULL, NULL, NULL, NULL, 2, 2);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  fs::create_symlink(real, home / "state_5.sqlite");
  const std::vector<SessionRow> rows = test::index_rows(home.path());
  sqlite3_close(client);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, "b");
}

// Runs the read of the rows on a thread of its own and waits for it a while: a read
// that hangs (on a FIFO) fails the test instead of hanging it. A hung read
// is let go by opening the FIFO's other end, which ends SQLite's open.
struct TimedRead {
  std::optional<DatabaseError> failure;
  std::string other_failure;
  std::chrono::steady_clock::duration took{};
  bool finished = false;
};

TimedRead read_within(const fs::path& home, std::chrono::seconds limit, const std::vector<fs::path>& fifos = {}) {
  auto done = std::make_shared<std::promise<TimedRead>>();
  std::future<TimedRead> result = done->get_future();
  const auto started = std::chrono::steady_clock::now();
  std::thread reader([home, done, started] {
    TimedRead read;
    try {
      test::index_rows(home);
    } catch (const DatabaseError& e) {
      read.failure = e;
    } catch (const std::exception& e) {
      read.other_failure = e.what();
    }
    read.took = std::chrono::steady_clock::now() - started;
    read.finished = true;
    done->set_value(std::move(read));
  });
  if (result.wait_for(limit) != std::future_status::ready) {
    for (const fs::path& fifo : fifos) {
      // Whichever end SQLite waits on, one of these lets it through.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      if (r >= 0) ::close(r);
    }
    reader.join();
    TimedRead hung;
    hung.took = std::chrono::steady_clock::now() - started;
    return hung;
  }
  reader.join();
  return result.get();
}

// Something other than a regular file beside the index, where SQLite would
// open a companion: the read fails within a second, naming the companion
// and what stands there, and leaves everything as it was.
TEST(SessionIndexCompanions, NoRegularFileBesideTheIndexFailsAtOnce) {
  enum class Made { fifo, directory };
  struct Case {
    const char* why;
    bool wal_index;
    bool with_shm;  // a -shm beside a WAL index: a client may be connected
    const char* suffix;
    Made made;
  };
  const Case cases[] = {
      {"a FIFO -wal beside a WAL index", true, true, "-wal", Made::fifo},
      {"a FIFO -wal beside a WAL index, no -shm", true, false, "-wal", Made::fifo},
      {"a FIFO -shm beside a WAL index", true, true, "-shm", Made::fifo},
      {"a FIFO -journal beside a rollback index", false, false, "-journal", Made::fifo},
      {"a FIFO -wal beside a rollback index", false, false, "-wal", Made::fifo},
      {"a -wal that is a directory", true, true, "-wal", Made::directory},
      {"a -journal that is a directory", false, false, "-journal", Made::directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir home;
    const fs::path index = home / "state_5.sqlite";
    make_database(index, std::string(LOOSE_THREADS) + "INSERT INTO threads VALUES ('a', NULL, NULL, NULL, NULL, 1, 1);",
                  c.wal_index);
    if (c.with_shm) {
      // A -wal and a -shm, as a connected client keeps them.
      write_text(fs::path(index.string() + "-wal"), "");
      write_text(fs::path(index.string() + "-shm"), "");
    }
    const fs::path companion = index.string() + c.suffix;
    fs::remove(companion);
    if (c.made == Made::fifo)
      ASSERT_EQ(::mkfifo(companion.c_str(), 0600), 0);
    else
      fs::create_directory(companion);
    const auto before = snapshot_tree(home.path());
    const TimedRead read = read_within(home.path(), std::chrono::seconds(5), {companion});
    ASSERT_TRUE(read.finished) << "the read hung";
    EXPECT_LT(read.took, std::chrono::seconds(1));
    ASSERT_TRUE(read.failure.has_value()) << read.other_failure;
    EXPECT_EQ(read.failure->kind(), DatabaseError::Kind::companion_not_regular) << read.failure->what();
    EXPECT_EQ(read.failure->companion(), companion);
    EXPECT_EQ(read.failure->file_type(),
              c.made == Made::fifo ? DatabaseError::FileType::fifo : DatabaseError::FileType::directory);
    EXPECT_EQ(read.failure->path(), index);
    EXPECT_EQ(test::snapshot_difference(before, snapshot_tree(home.path())), "");
  }
}

// A rollback journal left by a client killed in the middle of a write: only
// a writer can play it back, and the failure says so, naming the journal.
TEST(SessionIndexCompanions, ALeftoverJournalIsNamed) {
  TempDir home;
  const fs::path index = home / "state_5.sqlite";
  make_database(index, std::string(LOOSE_THREADS) + "INSERT INTO threads VALUES ('a', NULL, NULL, NULL, NULL, 1, 1);");
  // The journal's header: its magic, then a page count and sizes; the first
  // byte not being zero is what makes a journal one to play back.
  std::string journal("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
  journal += std::string(4, '\0') + "\x00\x00\x00\x01" + std::string(4, '\0') + "\x00\x00\x02\x00" +
             "\x00\x00\x10\x00";
  journal.resize(512, '\0');
  write_text(fs::path(index.string() + "-journal"), journal);
  const auto before = snapshot_tree(home.path());
  const TimedRead read = read_within(home.path(), std::chrono::seconds(5));
  ASSERT_TRUE(read.finished);
  ASSERT_TRUE(read.failure.has_value()) << read.other_failure;
  EXPECT_EQ(read.failure->kind(), DatabaseError::Kind::leftover_journal) << read.failure->what();
  EXPECT_EQ(read.failure->companion(), fs::path(index.string() + "-journal"));
  EXPECT_EQ(test::snapshot_difference(before, snapshot_tree(home.path())), "");
}

// An index the client is still creating: a new file without threads. The
// read waits for the table up to two seconds; one that appears meanwhile is
// read, else the failure says the index is not built yet. A small index
// without threads that was written long ago fails at once, as before.
TEST(SessionIndexBeingCreated, WaitsBrieflyForTheClientsTables) {
  {
    SCOPED_TRACE("an empty file that stays empty");
    TempDir home;
    write_text(home / "state_5.sqlite", "");
    const TimedRead read = read_within(home.path(), std::chrono::seconds(10));
    ASSERT_TRUE(read.failure.has_value()) << read.other_failure;
    EXPECT_EQ(read.failure->kind(), DatabaseError::Kind::being_created) << read.failure->what();
    EXPECT_GE(read.took, std::chrono::milliseconds(1900));
    EXPECT_LT(read.took, std::chrono::milliseconds(3500));
  }
  {
    SCOPED_TRACE("the client makes its tables half a second later");
    TempDir home;
    const fs::path index = home / "state_5.sqlite";
    make_database(index, "CREATE TABLE _migrations (version INTEGER);");
    std::thread client([index] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // As the client does: one transaction, waiting while the reader that
      // polls for the table holds its shared lock.
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
      sqlite3_busy_timeout(db, 5000);
      const std::string script = "BEGIN IMMEDIATE;" + std::string(LOOSE_THREADS) +
                                 "INSERT INTO threads VALUES ('a', NULL, NULL, NULL, NULL, 7, 1); COMMIT;";
      char* error = nullptr;
      const int status = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
      EXPECT_EQ(status, SQLITE_OK) << (error != nullptr ? error : "");
      sqlite3_free(error);
      sqlite3_close(db);
    });
    const auto started = std::chrono::steady_clock::now();
    std::vector<SessionRow> rows;
    EXPECT_NO_THROW(rows = test::index_rows(home.path()));
    client.join();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tokens_used, 7);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  {
    SCOPED_TRACE("written a minute ago");
    TempDir home;
    write_text(home / "state_5.sqlite", "");
    fs::last_write_time(home / "state_5.sqlite", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const TimedRead read = read_within(home.path(), std::chrono::seconds(10));
    ASSERT_TRUE(read.failure.has_value()) << read.other_failure;
    EXPECT_EQ(read.failure->kind(), DatabaseError::Kind::engine) << read.failure->what();
    EXPECT_NE(std::string(read.failure->what()).find("no such table: threads"), std::string::npos);
    EXPECT_LT(read.took, std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace brelwick
