// The client's session index, read row by row and never written: a
// read-only connection that creates nothing beside the index.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/index_location.h"

namespace brelwick {

inline constexpr std::string_view SESSION_INDEX_NAME = "state_5.sqlite";

// One row of the session index, in the column order of the query.
struct SessionRow {
  std::optional<std::string> id;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  std::optional<std::int64_t> tokens_used;
  std::optional<std::int64_t> created_at;  // whole seconds since the epoch

  friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

// Raised by the read of the index when nothing exists at the session index
// path, the path it looked at.
class FatalInputError : public std::runtime_error {
 public:
  explicit FatalInputError(const std::filesystem::path& index);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A session index that could not be read, with what went wrong.
class DatabaseError : public std::runtime_error {
 public:
  enum class Kind {
    engine,             // the engine failed; detail() is its own description
    not_regular_file,   // a FIFO, a device or a socket at the index path
    not_session_index,  // threads is no table
    damaged,            // the integrity check failed; detail() its first problem
    timeout,            // a statement ran past budget()
    kept_changing,      // the client wrote during every unlocked read
    wal_read_setup,     // the file system for reading a -wal without -shm
    being_created,      // no threads table yet in a new, nearly empty index
    // A companion file beside the index (-wal, -shm, -journal; companion()
    // names it) that cannot be used:
    companion_not_regular,  // something other than a regular file; file_type() says what
    companion_unreadable,   // it cannot be opened for reading; error_number() says why
    leftover_journal,       // a rollback journal left by a client that stopped mid-write
  };

  // What stands at a companion's path when it is no regular file.
  enum class FileType { directory, fifo, socket, character_device, block_device, other };

  DatabaseError(Kind kind, const std::filesystem::path& index, std::string detail = {},
                std::chrono::milliseconds budget = {});
  // A failure of the companion file `companion` of `index`.
  static DatabaseError companion_failure(Kind kind, const std::filesystem::path& index,
                                         const std::filesystem::path& companion, FileType type = FileType::other,
                                         int error_number = 0);
  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& detail() const { return detail_; }
  std::chrono::milliseconds budget() const { return budget_; }
  const std::filesystem::path& companion() const { return companion_; }
  FileType file_type() const { return file_type_; }
  int error_number() const { return error_number_; }

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::string detail_;
  std::chrono::milliseconds budget_;
  std::filesystem::path companion_;
  FileType file_type_ = FileType::other;
  int error_number_ = 0;
};

// An index without table threads counts as one the client is still
// creating while it has at most INDEX_CREATION_MAX_PAGES pages and it (or
// its -wal) was written within INDEX_CREATION_RECENT; a read then waits up
// to INDEX_CREATION_WAIT in all for the table before it fails with
// DatabaseError::Kind::being_created. Any other index without threads
// fails at once.
inline constexpr std::chrono::milliseconds INDEX_CREATION_WAIT{2000};
inline constexpr std::int64_t INDEX_CREATION_MAX_PAGES = 16;
inline constexpr std::chrono::seconds INDEX_CREATION_RECENT{10};

// An instant with microseconds, reaching back to year 1 (a look-back of
// many centuries is still an instant, unlike with the nanosecond clock).
using CutoffInstant = std::chrono::sys_time<std::chrono::microseconds>;

// A row of the session index with what the counting reads beside the
// session row: where its log is, who started it and its title.
struct IndexedSession {
  SessionRow row;
  std::optional<std::string> rollout_path;
  // The client's `source`: a word such as "cli" or "exec", or JSON naming
  // the session that spawned it. Nothing when the index has no such column.
  std::optional<std::string> source;
  // `title`, else `first_user_message`, where the index has them.
  std::optional<std::string> title;
  // When the client last wrote to the session (whole seconds), where the
  // index has the column.
  std::optional<std::int64_t> updated_at;
  // A subagent's nickname and role, where the index has those columns and
  // values in them.
  std::optional<std::string> agent_nickname;
  std::optional<std::string> agent_role;
};

// The rows of the index at `index` (all, or those created at or after
// `since`, the instant's fraction of a second dropped toward zero, and with
// `touched_since` also those the client wrote to at or after it), in the
// order the database delivers them, handed over one at a time as the
// statement steps; should the index change under the read, `restart` comes
// first and the rows are handed over again from the start. Raises
// FatalInputError when the index does not exist and DatabaseError for every
// failure of the database engine.
void for_each_session(const IndexLocation& index, std::optional<CutoffInstant> since,
                      const std::function<void(IndexedSession&&)>& on_session, const std::function<void()>& restart,
                      bool touched_since = false);

// The id and rollout_path of every row, as stored; empty when the index
// does not exist.
std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> load_rollout_paths(
    const IndexLocation& index);

}  // namespace brelwick
