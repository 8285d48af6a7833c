// Test fixtures: temporary directories, text files, SQLite databases built
// from SQL text, environment overrides and whole-tree snapshots.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brelwick::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// `text` with every `from` replaced by `to`, left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Writes `content` byte for byte, creating parent directories.
void write_text(const std::filesystem::path& path, std::string_view content);
std::string read_text(const std::filesystem::path& path);

// Creates a database at `path` and runs the SQL script in it. With `wal` the
// database is switched to WAL mode first.
void make_database(const std::filesystem::path& path, std::string_view sql, bool wal = false);

// The table as the client creates it (NOT NULL where the client has it),
// read from examples/codex-home/schema.sql; tests of NULL handling create a
// looser table of their own.
std::string_view threads_table_sql();

// `content` compressed with Zstandard, as one frame per piece of at most
// `frame_size` bytes (one frame for all of it by default), each frame with
// its checksum, as the zstd tool writes them.
std::string zstd_compress(std::string_view content, std::size_t frame_size = 0);

// Writes `content` compressed to `path`, creating parent directories.
void write_compressed(const std::filesystem::path& path, std::string_view content, std::size_t frame_size = 0);

// A file under tests/data.
std::filesystem::path data_file(std::string_view relative);

// Sets (or, with nullopt, unsets) an environment variable for the object's
// lifetime and restores the previous value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Every regular file below `root` with its bytes, keyed by relative path;
// directories are listed with an empty value and a trailing slash, symbolic
// links with "-> " and their target, other special files by a marker. Two equal
// snapshots mean nothing was written, created or removed.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root);

// How often each file directly in `dir` whose name starts with `prefix` was
// opened while `run` ran, as the kernel counts opens (inotify): no hook in
// the code under test.
std::map<std::string, int> opens_during(const std::filesystem::path& dir, const std::function<void()>& run,
                                        std::string_view prefix = "");

// The relative paths that differ between two snapshots (added, removed or
// changed), for a readable failure message. Paths ending in one of
// `ignore_content_suffixes` count only when added or removed: a WAL
// reader's read marks live in the -shm file, which is shared memory.
std::string snapshot_difference(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after,
                                std::initializer_list<std::string_view> ignore_content_suffixes = {});

}  // namespace brelwick::test
