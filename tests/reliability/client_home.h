// Data homes in the states a client leaves its index in, for the read-only
// checks of both front ends: WAL mode with a client connection open and
// rows that so far live only in the write-ahead log; WAL mode after the
// last connection closed cleanly (no -wal, no -shm); WAL mode as a killed
// client leaves it (-wal and -shm on disk, nobody connected); the same
// without the -shm (a copied or restored data home: nobody connected, rows
// only in the -wal); and the rollback journal.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "reliability_fixture.h"

namespace brelwick::test {

enum class IndexState { wal_client_open, wal_closed, wal_left_by_killed_client, wal_without_shm, rollback_journal };

struct IndexStateCase {
  const char* name;
  IndexState state;
};

inline void PrintTo(const IndexStateCase& c, std::ostream* os) { *os << c.name; }

inline constexpr IndexStateCase INDEX_STATES[] = {
    {"WalWithClientConnectionOpen", IndexState::wal_client_open},
    {"WalWithNoConnection", IndexState::wal_closed},
    {"WalLeftByKilledClient", IndexState::wal_left_by_killed_client},
    {"WalWithoutShm", IndexState::wal_without_shm},
    {"RollbackJournal", IndexState::rollback_journal},
};

// Four sessions with 1,000 + 2,000 + 30,000 + 400,000 tokens, each with a
// rollout log whose last record splits its tokens. In the WAL states the
// last two rows are committed after automatic checkpoints were turned off,
// so a reader that ignores the log misses them.
class ClientHome {
 public:
  static constexpr std::int64_t SESSIONS = 4;
  static constexpr std::int64_t TOKENS = 433000;

  ClientHome(const std::filesystem::path& home, IndexState state) {
    namespace fs = std::filesystem;
    const fs::path index = home / "state_5.sqlite";
    const bool wal = state != IndexState::rollback_journal;
    // A killed client's files are those of a live one, copied away before
    // it could close; the copy is the data home.
    const bool copied = state == IndexState::wal_left_by_killed_client || state == IndexState::wal_without_shm;
    const fs::path built = copied ? staging_.path() / "state_5.sqlite" : index;
    make_database(built, std::string(threads_table_sql()) + row(home, "a", "/work/alpha", 1000) +
                             row(home, "b", "/work/beta", 2000),
                  wal);
    {
      auto client = std::make_unique<ClientConnection>(built);
      client->exec("PRAGMA wal_autocheckpoint=0");
      client->exec(row(home, "c", "/work/alpha", 30000) + row(home, "d", "/work/gamma", 400000));
      if (copied) {
        for (const char* suffix : {"", "-wal", "-shm"})
          if (state != IndexState::wal_without_shm || std::string_view(suffix) != "-shm")
            fs::copy_file(built.string() + suffix, index.string() + suffix);
      }
      if (state == IndexState::wal_client_open) client_ = std::move(client);
    }
    for (auto [id, tokens] : {std::pair{"a", 1000}, {"b", 2000}, {"c", 30000}, {"d", 400000}})
      write_text(home / "sessions" / (std::string(id) + ".jsonl"),
                 R"({"type": "session_meta", "payload": {"id": ")" + std::string(id) + "\"}}\n" +
                     usage_line(tokens - 100, tokens / 2, 100) + "\n");
  }

 private:
  static std::string row(const std::filesystem::path& home, const char* id, const char* cwd,
                         std::int64_t tokens) {
    return insert_session_sql(id, home / "sessions" / (std::string(id) + ".jsonl"), cwd, "gpt-5.5",
                              tokens);
  }

  TempDir staging_;
  std::unique_ptr<ClientConnection> client_;
};

}  // namespace brelwick::test
