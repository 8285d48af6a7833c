// Reference readers for the report benchmarks.
//
//   rollout_floor tail  HOME   the least any reader of the usage records does:
//                              both queries on the session index, then open
//                              every rollout log, read its last 64 KiB, close.
//   rollout_floor headtail HOME  the same plus the first 64 KiB of every
//                              log, which the lineage of forks needs.
//   rollout_floor lines HOME   a plain forward reader: every rollout log read
//                              from start to end in 1 MiB blocks, split into
//                              lines, each line tested for the usage key (no
//                              line is parsed).
//   rollout_floor whole HOME   headtail, except that a log whose row was
//                              created and last updated on two different
//                              local days is read as `lines` reads it (front
//                              to back, split into lines, each tested for the
//                              usage key) instead: its responses have to be
//                              put on their own days, and only the whole log
//                              says which day each was on.
//
// Each prints a short summary so that nothing is optimised away.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t TAIL = 64 * 1024;
constexpr std::size_t BLOCK = 1024 * 1024;
constexpr std::string_view KEY = "\"total_token_usage\"";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "rollout_floor: %s\n", what.c_str());
  std::exit(1);
}

std::string normalized(const unsigned char* text, int size) {
  std::string s(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  if (s.starts_with("\\\\?\\")) s.erase(0, 4);
  return s;
}

// Runs one query to its end; returns the texts of column `path_column`, or
// nothing when it is negative. Every column of every row is fetched.
std::vector<std::string> run(sqlite3* db, const char* sql, int path_column, std::uint64_t& touched) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  std::vector<std::string> paths;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER)
        touched += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c));
      else
        touched += static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, c));
    }
    if (path_column >= 0 && sqlite3_column_type(stmt, path_column) != SQLITE_NULL)
      paths.push_back(normalized(sqlite3_column_text(stmt, path_column), sqlite3_column_bytes(stmt, path_column)));
  }
  if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  return paths;
}

std::int64_t local_day(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return (static_cast<std::int64_t>(local.tm_year) + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::vector<std::string> index_rows(const std::string& home, bool both, std::uint64_t& touched,
                                    std::vector<bool>* spans = nullptr) {
  const std::string uri = "file:" + home + "/state_5.sqlite?mode=ro";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
    die(db ? sqlite3_errmsg(db) : "cannot open the session index");
  if (both) run(db, "SELECT id, cwd, model, model_provider, tokens_used, created_at FROM threads", -1, touched);
  std::vector<std::string> paths;
  if (spans == nullptr) {
    paths = run(db, "SELECT id, rollout_path FROM threads", 1, touched);
  } else {
    // The rows' days come with their paths: one statement, as many rows.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, rollout_path, created_at, updated_at FROM threads", -1, &stmt, nullptr) !=
        SQLITE_OK)
      die(sqlite3_errmsg(db));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      touched += static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, 0));
      if (sqlite3_column_type(stmt, 1) == SQLITE_NULL) continue;
      paths.push_back(normalized(sqlite3_column_text(stmt, 1), sqlite3_column_bytes(stmt, 1)));
      const bool dated = sqlite3_column_type(stmt, 2) == SQLITE_INTEGER && sqlite3_column_type(stmt, 3) == SQLITE_INTEGER;
      spans->push_back(dated && local_day(sqlite3_column_int64(stmt, 2)) != local_day(sqlite3_column_int64(stmt, 3)));
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return paths;
}

ssize_t read_some(int fd, char* out, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads the first `head` and the last 64 KiB of every log (head 0: only the
// last).
int tail(const std::string& home, std::size_t head = 0) {
  std::uint64_t touched = 0;
  const auto paths = index_rows(home, true, touched);
  std::vector<char> buffer(TAIL);
  std::vector<char> first(head);  // one buffer for every log's head
  std::uint64_t read_bytes = 0;
  std::size_t opened = 0;
  for (const auto& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ++opened;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (head > 0) {
        const ssize_t n = read_some(fd, first.data(), head, 0);
        if (n > 0) read_bytes += static_cast<std::uint64_t>(n);
      }
      const off_t from = st.st_size > static_cast<off_t>(TAIL) ? st.st_size - static_cast<off_t>(TAIL) : 0;
      std::size_t done = 0;
      while (done < TAIL) {
        const ssize_t n = read_some(fd, buffer.data() + done, TAIL - done, from + static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      read_bytes += done;
    }
    ::close(fd);
  }
  std::printf("tail: %zu rows, %zu logs opened, %llu bytes read (%llu)\n", paths.size(), opened,
              static_cast<unsigned long long>(read_bytes), static_cast<unsigned long long>(touched));
  return 0;
}

// Reads one open log front to back in `block`-sized reads, splits it into
// lines and tests each for the usage key. Returns the bytes read.
struct LineCounts {
  std::uint64_t lines = 0;
  std::uint64_t with_key = 0;
};

std::uint64_t read_lines(int fd, const std::string& path, std::vector<char>& block, std::string& carry,
                         LineCounts& counts) {
  const auto take = [&](std::string_view line) {
    ++counts.lines;
    if (line.find(KEY) != std::string_view::npos) ++counts.with_key;
  };
  carry.clear();
  std::uint64_t total = 0;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = read_some(fd, block.data(), block.size(), offset);
    if (n < 0) die("read failed: " + path);
    if (n == 0) break;
    offset += n;
    total += static_cast<std::uint64_t>(n);
    std::string_view rest(block.data(), static_cast<std::size_t>(n));
    for (;;) {
      const auto end = rest.find('\n');
      if (end == std::string_view::npos) {
        carry.append(rest);
        break;
      }
      if (carry.empty()) {
        take(rest.substr(0, end));
      } else {
        carry.append(rest.substr(0, end));
        take(carry);
        carry.clear();
      }
      rest.remove_prefix(end + 1);
    }
  }
  if (!carry.empty()) take(carry);
  return total;
}

int lines(const std::string& home) {
  std::uint64_t touched = 0;
  const auto paths = index_rows(home, false, touched);
  std::vector<char> block(BLOCK);
  std::string carry;  // the unfinished line at the end of a block
  std::uint64_t total = 0;
  LineCounts counts;
  for (const auto& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    total += read_lines(fd, path, block, carry, counts);
    ::close(fd);
  }
  std::printf("lines: %zu logs, %llu bytes, %llu lines, %llu with the usage key\n", paths.size(),
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(counts.lines),
              static_cast<unsigned long long>(counts.with_key));
  return 0;
}

// Heads and tails, and the logs of rows that span two local days whole.
int whole(const std::string& home) {
  std::uint64_t touched = 0;
  std::vector<bool> spans;
  const auto paths = index_rows(home, true, touched, &spans);
  std::vector<char> head(TAIL);
  std::vector<char> tail_buffer(TAIL);
  std::vector<char> block(BLOCK);
  std::string carry;
  std::uint64_t read_bytes = 0;
  std::size_t opened = 0, whole_logs = 0;
  LineCounts counts;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ++opened;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (spans[i]) {
        ++whole_logs;
        read_bytes += read_lines(fd, path, block, carry, counts);
      } else {
        const ssize_t h = read_some(fd, head.data(), TAIL, 0);
        if (h > 0) read_bytes += static_cast<std::uint64_t>(h);
        const off_t from = st.st_size > static_cast<off_t>(TAIL) ? st.st_size - static_cast<off_t>(TAIL) : 0;
        std::size_t done = 0;
        while (done < TAIL) {
          const ssize_t n = read_some(fd, tail_buffer.data() + done, TAIL - done, from + static_cast<off_t>(done));
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        read_bytes += done;
      }
    }
    ::close(fd);
  }
  std::printf("whole: %zu rows, %zu logs opened, %zu read whole (%llu lines, %llu with the usage key), %llu bytes "
              "read (%llu)\n",
              paths.size(), opened, whole_logs, static_cast<unsigned long long>(counts.lines),
              static_cast<unsigned long long>(counts.with_key), static_cast<unsigned long long>(read_bytes),
              static_cast<unsigned long long>(touched));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rollout_floor tail|headtail|lines|whole HOME\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "tail") return tail(argv[2]);
  if (mode == "headtail") return tail(argv[2], TAIL);
  if (mode == "lines") return lines(argv[2]);
  if (mode == "whole") return whole(argv[2]);
  die("unknown mode " + mode);
}
