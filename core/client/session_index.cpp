// The session index: its read-only open, the statements on table threads,
// and the rollout paths of its rows.
#include "client/session_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <functional>
#include <thread>
#include <type_traits>

#include "client/data_home.h"
#include "client/index_location.h"
#include "client/session_index_internal.h"
#include "formats/file_descriptor.h"
#include "formats/file_io.h"
#include "formats/text_rules.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// How long one statement may run. The client's index of a few ten thousand
// rows is read in well under a second; an index that keeps the engine busy
// for longer than this is not one the client wrote.
std::atomic<std::int64_t> statement_budget_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(STATEMENT_TIME_BUDGET).count()};
// How long a read waits for an index being created (session_index_internal.h).
std::atomic<std::int64_t> creation_wait_ms{INDEX_CREATION_WAIT.count()};
// The tests' hook after a read without locks (session_index_internal.h).
std::function<void()> unlocked_read_hook;
// The engine calls the progress handler after this many virtual machine
// steps; a clock read per call costs nothing measurable.
constexpr int PROGRESS_STEPS = 1000;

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
// changed while it was read without the client's locks.
struct IndexState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::array<unsigned char, 100> header{};  // the database header
  bool wal_mode = false;                    // write or read version 2
  bool wal_present = false;
  off_t wal_size = 0;
  timespec wal_modified{};
  timespec wal_changed{};
  bool shm_present = false;
  off_t shm_size = 0;
  timespec shm_modified{};
  timespec shm_changed{};

  bool same_as(const IndexState& other) const {
    const auto same_time = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed) &&
           header == other.header && wal_mode == other.wal_mode && wal_present == other.wal_present &&
           wal_size == other.wal_size && same_time(wal_modified, other.wal_modified) &&
           same_time(wal_changed, other.wal_changed) && shm_present == other.shm_present &&
           shm_size == other.shm_size && same_time(shm_modified, other.shm_modified) &&
           same_time(shm_changed, other.shm_changed);
  }
};

DatabaseError::FileType file_type_of(mode_t mode) {
  using Type = DatabaseError::FileType;
  if (S_ISDIR(mode)) return Type::directory;
  if (S_ISFIFO(mode)) return Type::fifo;
  if (S_ISSOCK(mode)) return Type::socket;
  if (S_ISCHR(mode)) return Type::character_device;
  if (S_ISBLK(mode)) return Type::block_device;
  return Type::other;
}

// The state of a companion file beside the index: nothing when there is
// none. SQLite opens a companion without O_NONBLOCK, so a FIFO there would
// hold the read for ever, and a directory or an unreadable file gives its
// own words naming only the index: what stands there is looked at first
// (without opening it), and a regular file is opened for reading once,
// without blocking, to see that SQLite can.
std::optional<struct stat> companion_state(const fs::path& real, const char* suffix, const fs::path& shown) {
  fs::path companion = real;
  companion += suffix;
  struct stat st {};
  if (::stat(companion.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw DatabaseError::companion_failure(DatabaseError::Kind::companion_unreadable, shown, companion,
                                           DatabaseError::FileType::other, errno);
  }
  if (!S_ISREG(st.st_mode))
    throw DatabaseError::companion_failure(DatabaseError::Kind::companion_not_regular, shown, companion,
                                           file_type_of(st.st_mode));
  // SQLite's locks on a -shm belong to the process, and closing another
  // descriptor of that file would drop them: the -shm is only asked about.
  const bool shm = std::string_view(suffix) == "-shm";
  const int fd = shm ? (::access(companion.c_str(), R_OK) == 0 ? -2 : -1)
                     : ::open(companion.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd == -1) {
    // Gone between the two looks: as if it had never been there.
    if (errno == ENOENT) return std::nullopt;
    throw DatabaseError::companion_failure(DatabaseError::Kind::companion_unreadable, shown, companion,
                                           DatabaseError::FileType::other, errno);
  }
  if (fd >= 0) ::close(fd);
  return st;
}

// The state of the index at `path` (symbolic links already resolved) and
// of the -wal and -shm beside it. Raises DatabaseError when it or one of
// its companions is not a regular file, so that SQLite never opens a FIFO
// or a device, or when a companion cannot be read.
IndexState index_state(const fs::path& path, const fs::path& shown) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileError(FileOperation::open, shown, errno);
  FileDescriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FileError(FileOperation::read, shown, errno);
  IndexState state;
  // A directory is left to SQLite, whose open fails with its own words.
  if (S_ISDIR(st.st_mode)) return state;
  if (!S_ISREG(st.st_mode)) throw DatabaseError(DatabaseError::Kind::not_regular_file, shown);
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.size = st.st_size;
  state.modified = st.st_mtim;
  state.changed = st.st_ctim;
  const ssize_t n = ::pread(fd, state.header.data(), state.header.size(), 0);
  // SQLite goes to its WAL (and would make a -shm) when the read version
  // says 2, whatever the write version says; either one counts here.
  state.wal_mode = n >= 20 && (state.header[18] == 2 || state.header[19] == 2);
  if (const auto wal = companion_state(path, "-wal", shown)) {
    state.wal_present = true;
    state.wal_size = wal->st_size;
    state.wal_modified = wal->st_mtim;
    state.wal_changed = wal->st_ctim;
  }
  if (const auto shm = companion_state(path, "-shm", shown)) {
    state.shm_present = true;
    state.shm_size = shm->st_size;
    state.shm_modified = shm->st_mtim;
    state.shm_changed = shm->st_ctim;
  }
  companion_state(path, "-journal", shown);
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

// A file system for SQLite that passes everything to the default one but
// offers no shared memory, and opens a -wal read-only, never creating one.
// Without shared memory SQLite reads the -wal into its own heap memory (as
// it does when the -shm cannot be written), so a WAL index whose -shm is
// missing is read whole without creating the -shm beside it. It takes no
// lock that a client opening meanwhile would wait for: the read locks it
// asks for on the shared memory exist only for this connection, which is
// why the caller checks that the files did not change during the read.
namespace no_shm {

constexpr const char* VFS_NAME = "brelwick-no-shm";

struct File {
  sqlite3_file base;
  sqlite3_file* real;  // the default file system's file, right after this one
};

sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
}
int write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int sync(sqlite3_file*, int) { return SQLITE_OK; }
int file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int device_characteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
// "The shared memory exists but cannot be set up": SQLite then builds the
// WAL's index in heap memory from the -wal itself.
int shm_map(sqlite3_file*, int, int, int, void volatile** page) {
  *page = nullptr;
  return SQLITE_READONLY_CANTINIT;
}
int shm_lock(sqlite3_file*, int, int, int) { return SQLITE_OK; }
void shm_barrier(sqlite3_file*) { std::atomic_thread_fence(std::memory_order_seq_cst); }
int shm_unmap(sqlite3_file*, int) { return SQLITE_OK; }
int fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** page) {
  if (real(f)->pMethods->iVersion < 3) {
    *page = nullptr;
    return SQLITE_OK;
  }
  return real(f)->pMethods->xFetch(real(f), offset, amount, page);
}
int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  if (real(f)->pMethods->iVersion < 3) return SQLITE_OK;
  return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

const sqlite3_io_methods METHODS = {
    3,           close,      read,      write,      truncate,     sync,  file_size,
    lock,        unlock,     check_reserved, file_control, sector_size, device_characteristics,
    shm_map,     shm_lock,   shm_barrier, shm_unmap, fetch,        unfetch,
};

sqlite3_vfs vfs{};

int open(sqlite3_vfs* self, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* default_vfs = static_cast<sqlite3_vfs*>(self->pAppData);
  auto* shim = reinterpret_cast<File*>(file);
  shim->base.pMethods = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  // Read-only even where SQLite asks for more: a -wal is opened for reading
  // and writing, and created when it is missing.
  flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE)) |
          SQLITE_OPEN_READONLY;
  const int rc = default_vfs->xOpen(default_vfs, name, shim->real, flags, out_flags);
  if (rc == SQLITE_OK) shim->base.pMethods = &METHODS;
  return rc;
}

// Run as root, SQLite hands every -wal and journal it opens to the owner
// of the database with fchown, even when that owner already has it: the
// client's file then gets a new change time, although this program never
// writes. Nothing here creates a file, so the call is left out.
int no_fchown(int, uid_t, gid_t) { return 0; }

const char* registered_name() {
  static std::once_flag once;
  static int rc = SQLITE_OK;
  std::call_once(once, [] {
    sqlite3_vfs* default_vfs = sqlite3_vfs_find(nullptr);
    if (default_vfs == nullptr) {
      rc = SQLITE_ERROR;
      return;
    }
    if (default_vfs->iVersion >= 3 && default_vfs->xSetSystemCall != nullptr)
      default_vfs->xSetSystemCall(default_vfs, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&no_fchown));
    vfs = *default_vfs;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + default_vfs->szOsFile;
    vfs.pNext = nullptr;
    vfs.zName = VFS_NAME;
    vfs.pAppData = default_vfs;
    vfs.xOpen = open;
    // SQLite deletes a -wal beside an empty database as left over; the
    // client's files stay, and the read sees the empty database.
    vfs.xDelete = [](sqlite3_vfs*, const char*, int) { return SQLITE_OK; };
    // SQLite waits between its attempts at the WAL's index for another
    // connection to repair it, up to ten seconds in all. Here there is no
    // other connection, so the attempts follow each other at once and a
    // -wal that cannot be read fails at once (the caller's comparison of
    // the files before and after covers a client that starts meanwhile).
    vfs.xSleep = [](sqlite3_vfs*, int microseconds) { return microseconds; };
    rc = sqlite3_vfs_register(&vfs, 0);
  });
  return rc == SQLITE_OK ? VFS_NAME : nullptr;
}

}  // namespace no_shm

// How a connection reaches the index, chosen from the files beside it.
enum class OpenMode {
  shared,     // the client's own -wal and -shm, or the rollback journal
  immutable,  // WAL mode with no -wal: the main file holds every page
  no_shm,     // a -wal but no -shm: no client has the index open
};

// One read-only connection, closed when the object goes. SQLite's read-only
// mode still creates the -wal and -shm files of a WAL database when they are
// missing, and leaves them behind; they are missing only while no client
// connection is open. Without a -wal the main file holds every committed
// page and is opened as immutable, which creates nothing and takes no locks;
// with a -wal but no -shm the no_shm file system reads both. In these two
// modes the caller checks that the files did not change meanwhile.
// Otherwise the client's own -wal and -shm are used and each statement sees
// one committed snapshot.
//
// Every connection also checks what it reads: cell sizes on each page
// (cell_size_check), that threads is a table, and the structure of the
// table's b-trees before the statement (quick_check); a damaged index is a
// failure, never a partial result. One statement with its checks has
// statement_time_budget() to finish.
class ReadOnlyDatabase {
 public:
  ReadOnlyDatabase(const fs::path& path, const fs::path& shown, OpenMode mode) : path_(shown), real_(path) {
    std::string uri = "file:" + uri_escape(path.string()) + "?mode=ro";
    if (mode == OpenMode::immutable) uri += "&immutable=1";
    // The client's -shm is mapped read-only and never written: with a client
    // connected its wal-index is read as it stands; with none (a -wal and a
    // -shm left behind) SQLite finds nobody holding the -shm and builds the
    // wal-index in heap memory from the -wal instead of rebuilding the -shm.
    if (mode == OpenMode::shared) uri += "&readonly_shm=1";
    // Set up once for every mode: it also keeps the default file system
    // from touching the client's -wal (no_fchown).
    const char* no_shm_vfs = no_shm::registered_name();
    if (no_shm_vfs == nullptr) throw DatabaseError(DatabaseError::Kind::wal_read_setup, path_);
    const char* vfs = mode == OpenMode::no_shm ? no_shm_vfs : nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs);
    if (rc != SQLITE_OK) {
      // A failed open still hands back a connection (it carries the
      // message); the destructor does not run for a throwing constructor,
      // so it is closed here.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw DatabaseError(DatabaseError::Kind::engine, path_, message);
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    // A read-only connection never checkpoints, but it is said outright.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    deadline_ = std::chrono::steady_clock::now() + statement_time_budget();
    sqlite3_progress_handler(db_, PROGRESS_STEPS, &ReadOnlyDatabase::on_progress, this);
    exec_or_fail("PRAGMA cell_size_check = ON");
  }
  ~ReadOnlyDatabase() { sqlite3_close_v2(db_); }
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  [[noreturn]] void fail() const {
    if (timed_out_)
      throw DatabaseError(DatabaseError::Kind::timeout, path_, {}, statement_time_budget());
    // A rollback journal that only a writer could play back: a client
    // stopped in the middle of a write, and the index waits for the client
    // to open it again.
    if (db_ && sqlite3_extended_errcode(db_) == SQLITE_READONLY_ROLLBACK) {
      fs::path journal = real_;
      journal += "-journal";
      throw DatabaseError::companion_failure(DatabaseError::Kind::leftover_journal, path_, journal);
    }
    const char* message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    throw DatabaseError(DatabaseError::Kind::engine, path_, message);
  }

  // Raises unless threads is a table whose b-trees hold together; false
  // when there is no threads at all (the statement's failure names it).
  bool check_threads_table() const;

  // The number of pages of the database, its -wal included.
  std::int64_t page_count() const;

  sqlite3* get() const { return db_; }

 private:
  void exec_or_fail(const char* sql) const {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }

  static int on_progress(void* self) {
    auto* db = static_cast<ReadOnlyDatabase*>(self);
    if (std::chrono::steady_clock::now() < db->deadline_) return 0;
    db->timed_out_ = true;
    return 1;  // the statement ends with SQLITE_INTERRUPT
  }

  fs::path path_;
  fs::path real_;  // the index's real file, beside which its companions lie
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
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

bool ReadOnlyDatabase::check_threads_table() const {
  // SQLite finds a table by its name in any letter case.
  std::optional<std::string> type;
  {
    Statement stmt(*this, "SELECT type FROM main.sqlite_master WHERE name = 'threads' COLLATE NOCASE");
    if (stmt.step()) type = stmt.text(0).value_or("");
    // An index or trigger cannot share the name, so one row is all there is.
  }
  if (!type) return false;
  if (*type != "table") throw DatabaseError(DatabaseError::Kind::not_session_index, path_);
  Statement check(*this, "PRAGMA main.quick_check(threads)");
  std::string first_problem;
  while (check.step()) {
    const std::string line = check.text(0).value_or("");
    if (line == "ok") return true;
    if (first_problem.empty()) first_problem = line;
  }
  throw DatabaseError(DatabaseError::Kind::damaged, path_, first_problem);
}

std::int64_t ReadOnlyDatabase::page_count() const {
  Statement stmt(*this, "PRAGMA main.page_count");
  return stmt.step() ? stmt.integer(0).value_or(0) : 0;
}

// Whether a session index exists at `index`. Only "nothing there" (ENOENT,
// ENOTDIR) counts as missing; any other failure of the look-up, such as a
// data home that cannot be searched, is raised with its reason.
bool index_exists(const fs::path& index) {
  struct stat st {};
  if (::stat(index.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileError(FileOperation::access, index, errno);
}

// Whether the index or its -wal was written within INDEX_CREATION_RECENT.
bool recently_written(const fs::path& real) {
  for (const char* suffix : {"", "-wal"}) {
    fs::path file = real;
    file += suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && modified_within(st.st_mtim, INDEX_CREATION_RECENT)) return true;
  }
  return false;
}

constexpr int UNLOCKED_READ_ATTEMPTS = 50;
constexpr auto RECENT_CHANGE_WINDOW = std::chrono::milliseconds(50);

// Runs one statement over the index and hands every row to `on_row`; on a
// new attempt `restart` first drops what the last one handed over. A WAL
// index with no -wal or no -shm beside it has no client connected, and is read
// without the client's locks (immutable when there is no -wal either, else
// through the no_shm file system), so the files' state is compared before
// and after: a client that opened, wrote or closed meanwhile shows as a
// change, and the statement runs again on the new state. Files modified
// within the last moments are waited for first, since their next change
// might carry the same coarse time stamp.
template <class Sql, class OnRow, class Restart>
void query_index_once(const fs::path& index, const Sql& sql, std::optional<std::int64_t> parameter,
                      OnRow on_row, Restart restart) {
  std::error_code ec;
  // The -wal lies beside the real file, not beside a link to it.
  const fs::path real = fs::canonical(index, ec);
  if (ec) throw FileError(FileOperation::access, index, ec.value());

  const auto run = [&](OpenMode mode) {
    ReadOnlyDatabase db(real, index, mode);
    // A client creating a new index makes the file first and its tables a
    // moment later: a file of a few pages without threads, written in the
    // last moments, is one of those. An older one stays a failure at once.
    if (!db.check_threads_table() && db.page_count() <= INDEX_CREATION_MAX_PAGES && recently_written(real))
      throw DatabaseError(DatabaseError::Kind::being_created, index);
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

  for (int attempt = 0; attempt < UNLOCKED_READ_ATTEMPTS; ++attempt) {
    if (attempt > 0) {
      restart();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * attempt, 50)));
    }
    const IndexState before = index_state(real, index);
    // A -wal with its -shm: a client may be connected, and the read takes
    // part in its locking. (A -shm alone is left over and never used.)
    // SQLite reads a -wal whenever one exists, whatever mode the header
    // names; without one, a database in rollback mode creates nothing.
    if ((before.wal_present && before.shm_present) || (!before.wal_present && !before.wal_mode)) {
      try {
        run(OpenMode::shared);
      } catch (const DatabaseError& failure) {
        // A client that opened or closed meanwhile (its -shm made or taken
        // away) is read again; anything else stands.
        if (failure.kind() == DatabaseError::Kind::being_created || index_state(real, index).same_as(before))
          throw;
        continue;
      }
      return;
    }
    if (modified_within(before.modified, RECENT_CHANGE_WINDOW) ||
        (before.wal_present && modified_within(before.wal_modified, RECENT_CHANGE_WINDOW)))
      continue;
    try {
      run(before.wal_present ? OpenMode::no_shm : OpenMode::immutable);
    } catch (const DatabaseError&) {
      // A client that wrote meanwhile can leave the read a torn file, which
      // the checks take for damage: only a file that stayed as it was is
      // damaged, otherwise the statement runs again.
      if (index_state(real, index).same_as(before)) throw;
      continue;
    }
    if (unlocked_read_hook) unlocked_read_hook();
    if (index_state(real, index).same_as(before)) return;
  }
  throw DatabaseError(DatabaseError::Kind::kept_changing, index);
}

// query_index_once, waiting up to INDEX_CREATION_WAIT in all while the
// index is still being created.
template <class Sql, class OnRow, class Restart>
void query_index(const fs::path& index, const Sql& sql, std::optional<std::int64_t> parameter,
                 OnRow on_row, Restart restart) {
  const auto deadline = std::chrono::steady_clock::now() + index_creation_wait();
  for (;;) {
    try {
      query_index_once(index, sql, parameter, on_row, restart);
      return;
    } catch (const DatabaseError& failure) {
      if (failure.kind() != DatabaseError::Kind::being_created) throw;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) throw;
      restart();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                               std::chrono::milliseconds(100)));
    }
  }
}

}  // namespace

namespace {

std::string describe(DatabaseError::Kind kind, const fs::path& index, const std::string& detail,
                     std::chrono::milliseconds budget) {
  using Kind = DatabaseError::Kind;
  const std::string path = index.string();
  switch (kind) {
    case Kind::engine: return detail + ": " + path;
    case Kind::not_regular_file: return "not a regular file: " + path;
    case Kind::not_session_index: return "threads is no table: " + path;
    case Kind::damaged: return "damaged (" + detail + "): " + path;
    case Kind::timeout: return "a statement ran past " + std::to_string(budget.count()) + " ms: " + path;
    case Kind::kept_changing: return "the database kept changing while it was read: " + path;
    case Kind::wal_read_setup: return "cannot set up the read of the -wal: " + path;
    case Kind::being_created: return "no table threads yet in a new index: " + path;
    case Kind::companion_not_regular: return "no regular file: " + detail + " (beside " + path + ")";
    case Kind::companion_unreadable: return "cannot be read: " + detail + " (beside " + path + ")";
    case Kind::leftover_journal: return "a rollback journal waits to be played back: " + detail;
  }
  return path;
}

}  // namespace

FatalInputError::FatalInputError(const fs::path& index)
    : std::runtime_error("no session index at " + index.string()), path_(index) {}

DatabaseError::DatabaseError(Kind kind, const fs::path& index, std::string detail, std::chrono::milliseconds budget)
    : std::runtime_error(describe(kind, index, detail, budget)),
      kind_(kind),
      path_(index),
      detail_(std::move(detail)),
      budget_(budget) {}

DatabaseError DatabaseError::companion_failure(Kind kind, const fs::path& index, const fs::path& companion,
                                               FileType type, int error_number) {
  DatabaseError error(kind, index, companion.string());
  error.companion_ = companion;
  error.file_type_ = type;
  error.error_number_ = error_number;
  return error;
}

std::chrono::milliseconds statement_time_budget() { return std::chrono::milliseconds(statement_budget_ms.load()); }

std::chrono::milliseconds index_creation_wait() { return std::chrono::milliseconds(creation_wait_ms.load()); }

ScopedIndexCreationWait::ScopedIndexCreationWait(std::chrono::milliseconds wait) : previous_(index_creation_wait()) {
  creation_wait_ms = wait.count();
}

ScopedIndexCreationWait::~ScopedIndexCreationWait() { creation_wait_ms = previous_.count(); }

ScopedStatementTimeBudget::ScopedStatementTimeBudget(std::chrono::milliseconds budget)
    : previous_(statement_time_budget()) {
  statement_budget_ms = budget.count();
}

ScopedStatementTimeBudget::~ScopedStatementTimeBudget() { statement_budget_ms = previous_.count(); }

ScopedUnlockedReadHook::ScopedUnlockedReadHook(std::function<void()> hook) : previous_(std::move(unlocked_read_hook)) {
  unlocked_read_hook = std::move(hook);
}

ScopedUnlockedReadHook::~ScopedUnlockedReadHook() { unlocked_read_hook = std::move(previous_); }

namespace {

void require_index(const fs::path& index) {
  if (!index_exists(index))
    throw FatalInputError(index);
}

bool has_column(const ReadOnlyDatabase& db, const char* column) {
  return sqlite3_table_column_metadata(db.get(), "main", "threads", column, nullptr, nullptr, nullptr, nullptr,
                                       nullptr) == SQLITE_OK;
}

}  // namespace

void for_each_session(const IndexLocation& location, std::optional<CutoffInstant> since,
                      const std::function<void(IndexedSession&&)>& on_session, const std::function<void()>& restart,
                      bool touched_since) {
  const fs::path& index = location.path;
  require_index(index);

  // Columns that older indexes lack are read only where they exist; the six
  // of the session row and rollout_path are required as always.
  struct Optional {
    bool source = false, title = false, first_user_message = false, updated_at = false, agent_nickname = false,
         agent_role = false;
  } columns;
  const auto make_sql = [&columns, since, touched_since](const ReadOnlyDatabase& db) {
    columns.source = has_column(db, "source");
    columns.title = has_column(db, "title");
    columns.first_user_message = has_column(db, "first_user_message");
    columns.updated_at = has_column(db, "updated_at");
    columns.agent_nickname = has_column(db, "agent_nickname");
    columns.agent_role = has_column(db, "agent_role");
    std::string sql = "SELECT id, cwd, model, model_provider, tokens_used, created_at, rollout_path";
    sql += columns.source ? ", source" : ", NULL";
    sql += columns.title ? ", title" : ", NULL";
    sql += columns.first_user_message ? ", first_user_message" : ", NULL";
    sql += columns.updated_at ? ", updated_at" : ", NULL";
    sql += columns.agent_nickname ? ", agent_nickname" : ", NULL";
    sql += columns.agent_role ? ", agent_role" : ", NULL";
    sql += " FROM threads";
    if (since) sql += touched_since && columns.updated_at ? " WHERE created_at >= ?1 OR updated_at >= ?1" : " WHERE created_at >= ?";
    return sql;
  };
  std::optional<std::int64_t> parameter;
  // duration_cast truncates toward zero, as the cut-off rule asks.
  if (since) parameter = std::chrono::duration_cast<std::chrono::seconds>(since->time_since_epoch()).count();

  query_index(
      index, make_sql, parameter,
      [&on_session](const Statement& stmt) {
        IndexedSession session;
        session.row = SessionRow{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.integer(4), stmt.integer(5)};
        session.rollout_path = stmt.text(6);
        session.source = stmt.text(7);
        session.title = stmt.text(8);
        if (!session.title || session.title->empty()) {
          if (auto first = stmt.text(9); first && !first->empty()) session.title = std::move(first);
        }
        session.updated_at = stmt.integer(10);
        if (auto nickname = stmt.text(11); nickname && !nickname->empty()) session.agent_nickname = std::move(nickname);
        if (auto role = stmt.text(12); role && !role->empty()) session.agent_role = std::move(role);
        on_session(std::move(session));
      },
      restart);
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

}  // namespace brelwick
