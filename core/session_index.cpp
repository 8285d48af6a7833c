// The session index: its read-only open, the statements on table threads,
// and the usage details that join its rows to their rollout logs.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <type_traits>

#include "compressed_rollout.h"
#include "data_sources.h"
#include "file_descriptor.h"
#include "file_io.h"
#include "index_location.h"
#include "text_rules.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

std::string uri_escape(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

// What the index file looks like from outside: enough to tell whether it
// changed while it was read without locks.
struct IndexState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::array<unsigned char, 100> header{};  // the database header
  bool wal_mode = false;                    // write and read versions 2
  bool wal_present = false;

  bool same_as(const IndexState& other) const {
    const auto same_time = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed) &&
           header == other.header && wal_mode == other.wal_mode && wal_present == other.wal_present;
  }
};

// The state of the index at `path` (symbolic links already resolved) and
// of the -wal beside it. Raises DatabaseError when it is not a regular file,
// so that SQLite never opens a FIFO or a device.
IndexState index_state(const fs::path& path, const fs::path& shown) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileError("open", shown, errno);
  FileDescriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FileError("read", shown, errno);
  IndexState state;
  // A directory is left to SQLite, whose open fails with its own words.
  if (S_ISDIR(st.st_mode)) return state;
  if (!S_ISREG(st.st_mode)) throw DatabaseError("not a regular file: " + shown.string());
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.size = st.st_size;
  state.modified = st.st_mtim;
  state.changed = st.st_ctim;
  const ssize_t n = ::pread(fd, state.header.data(), state.header.size(), 0);
  state.wal_mode = n >= 20 && state.header[18] == 2 && state.header[19] == 2;
  fs::path wal = path;
  wal += "-wal";
  state.wal_present = path_exists(wal);
  return state;
}

// How recently the file was modified, against the clock the file system
// stamps times with.
bool modified_within(const timespec& modified, std::chrono::milliseconds window) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto stamp = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto age = stamp(now) - stamp(modified);
  return age < window && age > -window;
}

// One read-only connection, closed when the object goes. SQLite's read-only
// mode still creates the -wal and -shm files of a WAL database when they are
// missing, and leaves them behind; they are missing only while no client
// connection is open, when the main file holds every committed page. In that
// state the file is opened as immutable, which creates nothing and takes no
// locks (the caller then checks that the file did not change meanwhile).
// Otherwise the client's own -wal and -shm are used and each statement sees
// one committed snapshot.
class ReadOnlyDatabase {
 public:
  ReadOnlyDatabase(const fs::path& path, const fs::path& shown, bool immutable) : path_(shown) {
    std::string uri = "file:" + uri_escape(path.string()) + "?mode=ro";
    if (immutable) uri += "&immutable=1";
    const int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open still hands back a connection (it carries the
      // message); the destructor does not run for a throwing constructor,
      // so it is closed here.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw DatabaseError(message + ": " + path_.string());
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  }
  ~ReadOnlyDatabase() { sqlite3_close_v2(db_); }
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  [[noreturn]] void fail() const {
    const char* message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    throw DatabaseError(std::string(message) + ": " + path_.string());
  }

  sqlite3* get() const { return db_; }

 private:
  fs::path path_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(const ReadOnlyDatabase& db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) db.fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail();
  }

  // Steps once: true with a row, false at the end; raises on failure.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.fail();
  }

  std::optional<std::string> text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    const std::string_view bytes(data ? data : "", static_cast<std::size_t>(size));
    // The index may hold any bytes in a text column; what is read from it
    // is UTF-8, every ill-formed sequence replaced by U+FFFD.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return encode_utf8(decode_utf8(bytes));
  }

  std::optional<std::int64_t> integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
  }

 private:
  const ReadOnlyDatabase& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Whether a session index exists at `index`. Only "nothing there" (ENOENT,
// ENOTDIR) counts as missing; any other failure of the look-up, such as a
// data home that cannot be searched, is raised with its reason.
bool index_exists(const fs::path& index) {
  struct stat st {};
  if (::stat(index.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileError(index, errno);
}

constexpr int IMMUTABLE_READ_ATTEMPTS = 50;
constexpr auto RECENT_CHANGE_WINDOW = std::chrono::milliseconds(50);

// Runs one statement over the index and hands every row to `on_row`; on a
// new attempt `restart` first drops what the last one handed over. A WAL
// index with no -wal beside it is read immutable, without locks, so the
// file's state is compared before and after: a client that opened, wrote
// and closed meanwhile shows as a change, and the statement runs again on
// the new state. A file modified within the last moments is waited for
// first, since its next change might carry the same coarse time stamp.
template <class Sql, class OnRow, class Restart>
void query_index(const fs::path& index, const Sql& sql, std::optional<std::int64_t> parameter,
                 OnRow on_row, Restart restart) {
  std::error_code ec;
  // The -wal lies beside the real file, not beside a link to it.
  const fs::path real = fs::canonical(index, ec);
  if (ec) throw FileError(index, ec.value());

  const auto run = [&](bool immutable) {
    ReadOnlyDatabase db(real, index, immutable);
    // The statement may depend on the columns the open index has.
    std::string text;
    if constexpr (std::is_invocable_v<const Sql&, const ReadOnlyDatabase&>)
      text = sql(db);
    else
      text = sql;
    Statement stmt(db, text);
    if (parameter) stmt.bind(1, *parameter);
    while (stmt.step()) on_row(stmt);
  };

  for (int attempt = 0; attempt < IMMUTABLE_READ_ATTEMPTS; ++attempt) {
    if (attempt > 0) {
      restart();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * attempt, 50)));
    }
    const IndexState before = index_state(real, index);
    if (!before.wal_mode || before.wal_present) {
      run(false);
      return;
    }
    if (modified_within(before.modified, RECENT_CHANGE_WINDOW)) continue;
    run(true);
    if (index_state(real, index).same_as(before)) return;
  }
  throw DatabaseError("the database kept changing while it was read: " + index.string());
}

}  // namespace

namespace {

void require_index(const fs::path& index) {
  if (!index_exists(index))
    throw FatalInputError("找不到 Codex 数据库:" + index.string() + "\n请确认 CODEX_HOME 或 ~/.codex 路径正确。");
}

bool has_column(const ReadOnlyDatabase& db, const char* column) {
  return sqlite3_table_column_metadata(db.get(), "main", "threads", column, nullptr, nullptr, nullptr, nullptr,
                                       nullptr) == SQLITE_OK;
}

}  // namespace

std::vector<IndexedSession> read_sessions(const IndexLocation& location, std::optional<CutoffInstant> since) {
  const fs::path& index = location.path;
  require_index(index);

  // Columns that older indexes lack are read only where they exist; the six
  // of the session row and rollout_path are required as always.
  struct Optional {
    bool source = false, title = false, first_user_message = false;
  } columns;
  const auto make_sql = [&columns, since](const ReadOnlyDatabase& db) {
    columns.source = has_column(db, "source");
    columns.title = has_column(db, "title");
    columns.first_user_message = has_column(db, "first_user_message");
    std::string sql = "SELECT id, cwd, model, model_provider, tokens_used, created_at, rollout_path";
    sql += columns.source ? ", source" : ", NULL";
    sql += columns.title ? ", title" : ", NULL";
    sql += columns.first_user_message ? ", first_user_message" : ", NULL";
    sql += " FROM threads";
    if (since) sql += " WHERE created_at >= ?";
    return sql;
  };
  std::optional<std::int64_t> parameter;
  // duration_cast truncates toward zero, as the cut-off rule asks.
  if (since) parameter = std::chrono::duration_cast<std::chrono::seconds>(since->time_since_epoch()).count();

  std::vector<IndexedSession> sessions;
  query_index(
      index, make_sql, parameter,
      [&sessions](const Statement& stmt) {
        IndexedSession session;
        session.row = SessionRow{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.integer(4), stmt.integer(5)};
        session.rollout_path = stmt.text(6);
        session.source = stmt.text(7);
        session.title = stmt.text(8);
        if (!session.title || session.title->empty()) {
          if (auto first = stmt.text(9); first && !first->empty()) session.title = std::move(first);
        }
        sessions.push_back(std::move(session));
      },
      [&sessions] { sessions.clear(); });
  return sessions;
}

std::vector<SessionRow> load_threads(const fs::path& codex_home, std::optional<CutoffInstant> since) {
  const fs::path index = session_index_path(codex_home);
  require_index(index);

  std::string sql = "SELECT id, cwd, model, model_provider, tokens_used, created_at FROM threads";
  std::optional<std::int64_t> parameter;
  if (since) {
    sql += " WHERE created_at >= ?";
    parameter = std::chrono::duration_cast<std::chrono::seconds>(since->time_since_epoch()).count();
  }

  std::vector<SessionRow> rows;
  query_index(
      index, sql, parameter,
      [&rows](const Statement& stmt) {
        rows.push_back(SessionRow{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.integer(4),
                                  stmt.integer(5)});
      },
      [&rows] { rows.clear(); });
  return rows;
}

std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> load_rollout_paths(
    const IndexLocation& location) {
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> paths;
  if (!index_exists(location.path)) return paths;
  query_index(
      location.path, "SELECT id, rollout_path FROM threads", std::nullopt,
      [&paths](const Statement& stmt) { paths.emplace_back(stmt.text(0), stmt.text(1)); },
      [&paths] { paths.clear(); });
  return paths;
}

std::vector<std::optional<std::string>> load_rollout_paths(const fs::path& codex_home) {
  std::vector<std::optional<std::string>> paths;
  for (auto& [id, path] : load_rollout_paths(locate_session_index(codex_home))) paths.push_back(std::move(path));
  return paths;
}

UsageDetails load_usage_details(const fs::path& codex_home) {
  const fs::path index = session_index_path(codex_home);
  UsageDetails details;
  if (!index_exists(index)) return details;

  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows;
  // The statement is done and the database closed before any rollout log is
  // opened.
  query_index(
      index, "SELECT id, rollout_path FROM threads", std::nullopt,
      [&rows](const Statement& stmt) { rows.emplace_back(stmt.text(0), stmt.text(1)); },
      [&rows] { rows.clear(); });

  for (const auto& [id, rollout_path] : rows) {
    const auto path = _normalize_windows_path(rollout_path);
    // A path where nothing exists fails to open, which gives no record just
    // the same; a separate existence check would cost a system call per log.
    if (!path) continue;
    auto usage = _last_usage_from_rollout_either_form(*path);
    // A session without an id has no key to be found under.
    if (usage && id) details[*id] = *usage;
  }
  return details;
}

}  // namespace brelwick
