#include "fixture.h"

#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace brelwick::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("brelwick-test-" + std::to_string(gen()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string zstd_compress(std::string_view content, std::size_t frame_size) {
  if (frame_size == 0) frame_size = std::max<std::size_t>(content.size(), 1);
  std::string out;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  std::size_t at = 0;
  do {
    const std::string_view piece = content.substr(at, frame_size);
    std::string frame(ZSTD_compressBound(piece.size()), '\0');
    const std::size_t size = ZSTD_compress2(cctx, frame.data(), frame.size(), piece.data(), piece.size());
    if (ZSTD_isError(size)) {
      ZSTD_freeCCtx(cctx);
      throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
    }
    out.append(frame, 0, size);
    at += piece.size();
  } while (at < content.size());
  ZSTD_freeCCtx(cctx);
  return out;
}

void write_compressed(const fs::path& path, std::string_view content, std::size_t frame_size) {
  write_text(path, zstd_compress(content, frame_size));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void write_text(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void make_database(const fs::path& path, std::string_view sql, bool wal) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("cannot create database: " + message);
  }
  std::string script;
  if (wal) script += "PRAGMA journal_mode=WAL;\n";
  script += sql;
  char* error = nullptr;
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    sqlite3_close(db);
    throw std::runtime_error("fixture SQL failed: " + message);
  }
  sqlite3_close(db);
}

std::string_view threads_table_sql() {
  static const std::string sql = read_text(BRELWICK_THREADS_SCHEMA);
  return sql;
}

fs::path data_file(std::string_view relative) {
  return fs::path(BRELWICK_TEST_DATA_DIR) / relative;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::map<std::string, int> opens_during(const fs::path& dir, const std::function<void()>& run,
                                        std::string_view prefix) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_OPEN) < 0) {
    if (watch >= 0) ::close(watch);
    throw std::runtime_error("cannot watch " + dir.string());
  }
  run();
  std::map<std::string, int> opens;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) ++opens[event->name];
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return opens;
}

std::map<std::string, std::string> snapshot_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Lexical, so that a link loop inside the tree is listed, not followed.
    std::string rel = entry.path().lexically_relative(root).generic_string();
    // Links, FIFOs and devices are recorded by what they are: reading one
    // could hang (a FIFO) or never end (a link to /dev/zero).
    if (entry.is_symlink())
      files[rel] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      files[rel + "/"] = "";
    else if (entry.is_regular_file())
      files[rel] = read_text(entry.path());
    else
      files[rel] = "(special file)";
  }
  return files;
}

std::string snapshot_difference(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after,
                                std::initializer_list<std::string_view> ignore_content_suffixes) {
  std::string out;
  for (const auto& [name, content] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      out += "removed " + name + "\n";
      continue;
    }
    bool ignored = false;
    for (auto suffix : ignore_content_suffixes) ignored = ignored || std::string_view(name).ends_with(suffix);
    if (!ignored && it->second != content) out += "changed " + name + "\n";
  }
  for (const auto& [name, content] : after)
    if (!before.contains(name)) out += "added " + name + "\n";
  return out;
}

}  // namespace brelwick::test
