// Every kind of bad input the report tool meets on disk, one row each: the
// run ends with the status and the exact message that the failure rules
// give, and nothing in the data home or the application directory changes.
//
// The index failures carry the database engine's own description followed
// by the index path; the price-file failures the JSON reader's description
// after the price file's path. Unusable rollout logs are no failure: the
// session simply has no token split, which the JSON report shows.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "client/session_index_internal.h"
#include "formats/json_reader.h"
#include "formats/number_format.h"
#include "reliability_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

// Holds whatever a case keeps alive during the run (a lock, say).
struct Holder {
  virtual ~Holder() = default;
};

// A client connection in rollback-journal mode that holds an exclusive lock
// until it goes.
struct ExclusiveLock : Holder {
  explicit ExclusiveLock(const fs::path& index) : client(index) { client.exec("BEGIN EXCLUSIVE"); }
  ~ExclusiveLock() override {
    try {
      client.exec("ROLLBACK");
    } catch (const std::exception&) {
      // Closing the connection ends the transaction anyway.
    }
  }
  ClientConnection client;
};

// Two sessions: "a" with a rollout log whose last record splits 900 input
// (600 cached) and 100 output, "b" without a log.
void make_good_home(const DataHome& dirs) {
  std::string sql(threads_table_sql());
  sql += insert_session_sql("a", dirs.home() / "sessions" / "a.jsonl", "/work/alpha", "gpt-5.5", 1000);
  sql += insert_session_sql("b", dirs.home() / "sessions" / "b.jsonl", "/work/beta", "gpt-5.4", 500);
  make_database(dirs.index(), sql);
  write_text(dirs.home() / "sessions" / "a.jsonl",
             usage_line(500, 100, 50) + "\n" + usage_line(900, 600, 100) + "\n");
}

struct Split {
  std::int64_t usage_sessions = 0;
  std::int64_t cached_input = 0;
  std::int64_t uncached_input = 0;
  std::int64_t output_tokens = 0;
  friend bool operator==(const Split&, const Split&) = default;
};

std::ostream& operator<<(std::ostream& os, const Split& s) {
  return os << "{" << s.usage_sessions << " sessions, " << s.cached_input << " cached, "
            << s.uncached_input << " uncached, " << s.output_tokens << " output}";
}

struct BadInputCase {
  const char* name;
  // Spoils the good home; may keep something alive for the run.
  std::function<std::unique_ptr<Holder>(const DataHome&)> spoil;
  int status;
  // The whole error stream; "{index}" and "{prices}" stand for the paths.
  std::string error;
  // For runs that succeed: the token split of project /work/alpha.
  std::optional<Split> alpha = std::nullopt;
  // For runs that succeed: the price of gpt-5.5 in the run's table.
  std::optional<double> gpt_5_5_price = std::nullopt;
  // The run waits for the engine's busy timeout before it gives up.
  bool waits_for_busy_timeout = false;
};

std::unique_ptr<Holder> nothing() { return nullptr; }

// A shorter time budget per statement for the run, so that reaching it
// takes a moment rather than ten seconds.
struct ShortTimeBudget : Holder {
  ScopedStatementTimeBudget budget{std::chrono::milliseconds(300)};
};

// The index replaced by one whose threads is made by `sql`.
void replace_index(const DataHome& d, const std::string& sql) {
  fs::remove(d.index());
  make_database(d.index(), sql);
}

void make_fifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

const BadInputCase CASES[] = {
    // The session index.
    {"IndexMissing",
     [](const DataHome& d) { fs::remove(d.index()); return nothing(); },
     1, "找不到 Codex 数据库:{index}\n请确认 CODEX_HOME 或 ~/.codex 路径正确。\n"},
    {"IndexIsNotADatabase",
     [](const DataHome& d) { write_text(d.index(), std::string(4096, 'x')); return nothing(); },
     1, "file is not a database: {index}\n"},
    // Empty and new: the client may be creating it; the run waits 2 s for
    // its tables and then says so.
    {"IndexIsEmpty",
     [](const DataHome& d) { write_text(d.index(), ""); return nothing(); },
     1, "Codex 会话数据库尚未建好(客户端可能正在首次启动),请稍后再试:{index}\n"},
    {"IndexIsEmptySinceLong",
     [](const DataHome& d) {
       write_text(d.index(), "");
       fs::last_write_time(d.index(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
       return nothing();
     },
     1, "no such table: threads: {index}\n"},
    // SQLite opens a directory and then fails reading it.
    {"IndexIsADirectory",
     [](const DataHome& d) {
       fs::remove(d.index());
       fs::create_directories(d.index());
       return nothing();
     },
     1, "disk I/O error: {index}\n"},
    {"ThreadsTableLacksModelColumn",
     [](const DataHome& d) {
       fs::remove(d.index());
       make_database(d.index(), "CREATE TABLE threads (id TEXT, rollout_path TEXT, created_at INTEGER, "
                                "cwd TEXT, model_provider TEXT, tokens_used INTEGER);");
       return nothing();
     },
     1, "no such column: model: {index}\n"},
    {"ThreadsTableLacksRolloutPathColumn",
     [](const DataHome& d) {
       fs::remove(d.index());
       make_database(d.index(), "CREATE TABLE threads (id TEXT, created_at INTEGER, cwd TEXT, "
                                "model TEXT, model_provider TEXT, tokens_used INTEGER);"
                                "INSERT INTO threads VALUES ('a', 1749990000, '/w', 'gpt-5.5', 'x', 5);");
       return nothing();
     },
     1, "no such column: rollout_path: {index}\n"},
    // threads must be a table: a view over an endless query would run
    // forever, one over a huge one fill the memory.
    {"ThreadsIsAView",
     [](const DataHome& d) {
       replace_index(d, "CREATE TABLE t (id TEXT, rollout_path TEXT, created_at INTEGER, cwd TEXT, model TEXT, "
                        "model_provider TEXT, tokens_used INTEGER);"
                        "INSERT INTO t VALUES ('a', NULL, 1749990000, '/w', 'gpt-5.5', 'x', 5);"
                        "CREATE VIEW threads AS SELECT * FROM t;");
       return nothing();
     },
     1, "不是 Codex 会话数据库(threads 不是表):{index}\n"},
    {"ThreadsIsAnEndlessView",
     [](const DataHome& d) {
       replace_index(d, "CREATE VIEW Threads AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                        "SELECT 'id' || i AS id, NULL AS rollout_path, 1749990000 AS created_at, '/w' AS cwd, "
                        "'gpt-5.5' AS model, 'x' AS model_provider, 1 AS tokens_used FROM n;");
       return nothing();
     },
     1, "不是 Codex 会话数据库(threads 不是表):{index}\n"},
    // A table whose every row costs the engine a millisecond of work (a
    // computed column) runs past the statement's time budget.
    {"ThreadsTakesLongerThanTheTimeBudget",
     [](const DataHome& d) -> std::unique_ptr<Holder> {
       // The column is added after the rows, so that writing them costs
       // nothing; reading them all takes about ten seconds.
       replace_index(d, "CREATE TABLE threads (id TEXT, rollout_path TEXT, created_at INTEGER, cwd TEXT, "
                        "model TEXT, model_provider TEXT, n INTEGER);"
                        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000) "
                        "INSERT INTO threads (id, created_at, cwd, model, model_provider, n) "
                        "SELECT 'r' || i, 1749990000, '/w', 'gpt-5.5', 'x', 5 FROM c;"
                        "ALTER TABLE threads ADD COLUMN tokens_used INTEGER GENERATED ALWAYS AS "
                        "(n + length(hex(zeroblob(1000000 + n))) - 2000010) VIRTUAL;");
       return std::make_unique<ShortTimeBudget>();
     },
     1, "读取 Codex 会话数据库超时(一条语句超过 0.3 秒):{index}\n"},
    // A config.toml nested deeper than its reader can descend is ignored
    // like one that does not parse: the index is the data home's.
    {"ConfigTomlNestsTooDeep",
     [](const DataHome& d) {
       std::string config = "sqlite_home = \"/nowhere\"\na";
       for (int i = 1; i < 50000; ++i) config += ".a";
       write_text(d.home() / "config.toml", config + " = 1\n");
       return nothing();
     },
     0, "", Split{1, 600, 300, 100}},
    // Opening a FIFO for SQLite would wait for a writer forever.
    {"IndexIsAFifo",
     [](const DataHome& d) {
       fs::remove(d.index());
       make_fifo(d.index());
       return nothing();
     },
     1, "不是普通文件,不能作为 Codex 会话数据库读取:{index}\n"},
    // Anything but "nothing there" is a failure with its reason, not a
    // missing index (a data home that cannot be searched fails the same way).
    {"IndexIsALinkLoop",
     [](const DataHome& d) {
       fs::remove(d.index());
       fs::create_symlink(d.index(), d.index());
       return nothing();
     },
     1, "无法访问 {index}:Too many levels of symbolic links\n"},
    // A cwd that is not UTF-8 is read with a replacement character, so the
    // JSON report stays UTF-8 (the run parses it back).
    {"IndexTextIsNotUtf8",
     [](const DataHome& d) {
       ClientConnection(d.index()).exec("UPDATE threads SET cwd = CAST(x'2f776f726bff' AS TEXT) WHERE id = 'b'");
       return nothing();
     },
     0, "", Split{1, 600, 300, 100}},
    // Two sessions whose tokens add up beyond 64 bits: no wrapped total.
    {"TokenSumBeyond64Bits",
     [](const DataHome& d) {
       ClientConnection(d.index()).exec("UPDATE threads SET tokens_used = 5000000000000000000");
       return nothing();
     },
     1, "Token 或会话数的合计超出 64 位整数范围(最大 9,223,372,036,854,775,807),无法给出准确的合计\n"},
    {"IndexLockedByAnotherConnection",
     [](const DataHome& d) -> std::unique_ptr<Holder> { return std::make_unique<ExclusiveLock>(d.index()); },
     1, "database is locked: {index}\n", std::nullopt, std::nullopt, true},
    // The price file.
    {"PriceFileIsAnArray",
     [](const DataHome& d) { write_text(d.prices(), "[]"); return nothing(); },
     1, "{prices}: 顶层必须是 JSON 对象\n"},
    {"PriceFileIsEmpty",
     [](const DataHome& d) { write_text(d.prices(), ""); return nothing(); },
     1, "{prices}: The document is empty. (offset 0)\n"},
    {"PriceFileIsNotUtf8",
     [](const DataHome& d) { write_text(d.prices(), "{\"gpt-5.5\xff\": 3}"); return nothing(); },
     1, "{prices}: 不是有效的 UTF-8 文本\n"},
    {"PriceFileHasASyntaxError",
     [](const DataHome& d) { write_text(d.prices(), "{\"gpt-5.5\": 3,}"); return nothing(); },
     1, "{prices}: Missing a name for object member. (offset 14)\n"},
    {"PriceFileIsADirectory",
     [](const DataHome& d) {
       write_text(d.prices() / "inner.json", R"({"gpt-5.5": 9})");
       return nothing();
     },
     0, "", Split{1, 600, 300, 100}, 2.5},
    {"PriceFileIsAFifo",
     [](const DataHome& d) { make_fifo(d.prices()); return nothing(); },
     0, "", Split{1, 600, 300, 100}, 2.5},
    {"PriceFileLinksToDevZero",
     [](const DataHome& d) { fs::create_symlink("/dev/zero", d.prices()); return nothing(); },
     0, "", Split{1, 600, 300, 100}, 2.5},
    {"PriceFileBeyondItsSizeLimit",
     [](const DataHome& d) {
       write_text(d.prices(), "{}" + std::string(PRICE_FILE_MAX_SIZE - 1, ' '));
       return nothing();
     },
     1, "文件超过 16 MiB,拒绝读取:{prices}\n"},
    {"PriceFileAtItsSizeLimit",
     [](const DataHome& d) {
       write_text(d.prices(), "{\"gpt-5.5\": 4}" + std::string(PRICE_FILE_MAX_SIZE - 14, ' '));
       return nothing();
     },
     0, "", Split{1, 600, 300, 100}, 4.0},
    {"PriceFileIsGood",
     [](const DataHome& d) { write_text(d.prices(), "\xEF\xBB\xBF{\"gpt-5.5\": \"  3 \"}"); return nothing(); },
     0, "", Split{1, 600, 300, 100}, 3.0},
    // Rollout logs.
    {"RolloutLogIsADirectory",
     [](const DataHome& d) {
       fs::remove(d.home() / "sessions" / "a.jsonl");
       fs::create_directories(d.home() / "sessions" / "a.jsonl" / "inner");
       return nothing();
     },
     0, "", Split{0, 0, 0, 0}},
    {"RolloutLogIsAFifo",
     [](const DataHome& d) {
       fs::remove(d.home() / "sessions" / "a.jsonl");
       make_fifo(d.home() / "sessions" / "a.jsonl");
       return nothing();
     },
     0, "", Split{0, 0, 0, 0}},
    {"RolloutLogIsEmpty",
     [](const DataHome& d) { write_text(d.home() / "sessions" / "a.jsonl", ""); return nothing(); },
     0, "", Split{0, 0, 0, 0}},
    {"RolloutLogIsBinary",
     [](const DataHome& d) {
       std::string bytes;
       for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919 + 13) % 256));
       write_text(d.home() / "sessions" / "a.jsonl", bytes);
       return nothing();
     },
     0, "", Split{0, 0, 0, 0}},
    {"RolloutLogIsBinaryAroundARecord",
     [](const DataHome& d) {
       const std::string noise("\x00\xff\xfe\xc0\x80\r\x1b", 7);
       write_text(d.home() / "sessions" / "a.jsonl",
                  noise + "\n" + usage_line(900, 600, 100) + "\r\n" + noise + "\"total_token_usage\"" + noise);
       return nothing();
     },
     0, "", Split{1, 600, 300, 100}},
    {"RolloutLogTruncatedInItsLastRecord",
     [](const DataHome& d) {
       const std::string last = usage_line(5000, 4000, 700);
       write_text(d.home() / "sessions" / "a.jsonl",
                  usage_line(900, 600, 100) + "\n" + last.substr(0, last.size() - 3));
       return nothing();
     },
     0, "", Split{1, 600, 300, 100}},
    {"RolloutLogMissing",
     [](const DataHome& d) { fs::remove(d.home() / "sessions" / "a.jsonl"); return nothing(); },
     0, "", Split{0, 0, 0, 0}},
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, EndsAsTheRulesSayAndChangesNothing) {
  const BadInputCase& c = GetParam();
  DataHome dirs;
  make_good_home(dirs);
  const std::unique_ptr<Holder> held = c.spoil(dirs);
  const auto home_before = snapshot_tree(dirs.home());
  const auto app_before = snapshot_tree(dirs.app_dir());

  const auto started = std::chrono::steady_clock::now();
  const RunResult result = run_tool_on_real_clock({"--json", dirs.out("r.json").string()}, dirs);
  const auto waited = std::chrono::steady_clock::now() - started;

  std::string expected = c.error;
  for (const auto& [key, path] : {std::pair{"{index}", dirs.index()}, {"{prices}", dirs.prices()}})
    if (const auto at = expected.find(key); at != std::string::npos)
      expected.replace(at, std::string_view(key).size(), path.string());
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.err, expected);
  if (c.status != 0) {
    EXPECT_EQ(result.out, "");
  }
  if (c.waits_for_busy_timeout) {
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
  }

  if (c.alpha) {
    const JsonValue report = parse_json(std::string_view(read_text(dirs.out("r.json"))).substr(3));
    std::optional<Split> alpha;
    for (const JsonValue& project : report.find_last("projects")->items) {
      if (project.find_last("project")->text != "/work/alpha") continue;
      const auto get = [&](const char* key) { return json_integer(*project.find_last(key)).value(); };
      alpha = Split{get("usage_sessions"), get("cached_input"), get("uncached_input"), get("output_tokens")};
    }
    EXPECT_EQ(alpha, c.alpha);
    if (c.gpt_5_5_price) {
      const JsonValue* price = report.find_last("prices_cny_per_million")->find_last("gpt-5.5");
      ASSERT_NE(price, nullptr);
      EXPECT_EQ(json_number(*price), c.gpt_5_5_price);
    }
  }

  EXPECT_EQ(snapshot_difference(home_before, snapshot_tree(dirs.home())), "");
  EXPECT_EQ(snapshot_difference(app_before, snapshot_tree(dirs.app_dir())), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<BadInputCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace brelwick::test
