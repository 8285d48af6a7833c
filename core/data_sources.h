// The readers of the Codex client's local state (its session index and its
// rollout logs) and of the price table. Nothing here writes to the client's
// files; every call reads afresh and keeps nothing for later.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index_location.h"

namespace brelwick {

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

// One session's token split from the last usage record of its rollout log.
struct UsageDetail {
  std::int64_t input = 0;  // all input tokens, cached ones included
  std::int64_t cached_input = 0;
  std::int64_t output = 0;

  friend bool operator==(const UsageDetail&, const UsageDetail&) = default;
};

using UsageDetails = std::unordered_map<std::string, UsageDetail>;

// Model name to yuan per million tokens, in insertion order. Setting a name
// that is present keeps its position; a new name goes to the end.
class PriceTable {
 public:
  using Entry = std::pair<std::string, double>;

  PriceTable() = default;
  PriceTable(std::initializer_list<Entry> entries);

  void set(std::string_view model, double price);
  std::optional<double> find(std::string_view model) const;
  bool contains(std::string_view model) const { return find(model).has_value(); }

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // The position index follows from the entries, so equal entries are equal
  // tables.
  friend bool operator==(const PriceTable& a, const PriceTable& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
  // Name to position in entries_, so that a table of many models is built
  // in linear time.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> positions_;
};

// The built-in prices, in this order ("gpt-5.5" before "gpt-5.4").
extern const PriceTable DEFAULT_PRICES;

inline constexpr std::string_view SESSION_INDEX_NAME = "state_5.sqlite";
inline constexpr std::string_view PRICE_FILE_NAME = "prices.json";

// Raised by load_threads when nothing exists at the session index path. Its
// message is the two lines that the user sees.
class FatalInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// CODEX_HOME when set and not empty (taken as is), else ~/.codex. Raises
// std::runtime_error when neither gives a directory.
std::filesystem::path find_codex_home();

// The session index that load_threads and load_usage_details read, found as
// the client finds it (index_location.h); when there is none, the path that
// the missing-index message names.
std::filesystem::path session_index_path(const std::filesystem::path& codex_home);

// An instant with microseconds, reaching back to year 1 (a look-back of
// many centuries is still an instant, unlike with the nanosecond clock).
using CutoffInstant = std::chrono::sys_time<std::chrono::microseconds>;

// Every session row, or those created at or after `since` (the instant's
// fraction of a second dropped toward zero), in the order the database
// delivers them. Raises FatalInputError when the index does not exist and
// DatabaseError for every failure of the database engine.
std::vector<SessionRow> load_threads(
    const std::filesystem::path& codex_home,
    std::optional<CutoffInstant> since = std::nullopt);

// The rollout_path of every row of the index, as stored; empty when the
// index does not exist.
std::vector<std::optional<std::string>> load_rollout_paths(const std::filesystem::path& codex_home);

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
};

// The rows of the index at `index` (all, or those created at or after
// `since`), as load_threads reads them, in one statement. Raises
// FatalInputError when the index does not exist and DatabaseError for every
// failure of the database engine.
std::vector<IndexedSession> read_sessions(const IndexLocation& index,
                                          std::optional<CutoffInstant> since = std::nullopt);

// The same rows handed over one at a time as the statement steps; should
// the index change under the read, `restart` comes first and the rows are
// handed over again from the start.
void for_each_session(const IndexLocation& index, std::optional<CutoffInstant> since,
                      const std::function<void(IndexedSession&&)>& on_session, const std::function<void()>& restart);

// The id and rollout_path of every row; empty when the index does not exist.
std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> load_rollout_paths(
    const IndexLocation& index);

// The token split of every session of the index whose rollout log yields a
// usage record. An index that does not exist gives an empty map.
UsageDetails load_usage_details(const std::filesystem::path& codex_home);

// A failure of the database engine, with the engine's own description.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The directory of the running executable, absolute, symbolic links
// resolved; an empty path when the executable's path cannot be resolved,
// which means no price file.
std::filesystem::path executable_dir();

// A price file larger than this is refused rather than read.
inline constexpr std::uint64_t PRICE_FILE_MAX_SIZE = 16 * 1024 * 1024;

// The built-in prices overridden by prices.json in `app_dir` (by default
// price_dir(): the application directory, or in a packaged build the user's
// configuration directory; an empty path means there is none). Raises
// std::runtime_error (JsonParseError) for a malformed price file and
// FileTooLargeError for one beyond PRICE_FILE_MAX_SIZE; a missing or
// unreadable one, or one that is no regular file, gives the built-in table.
PriceTable load_prices();
PriceTable load_prices(const std::filesystem::path& app_dir);

// The price file's content for a table: one member per model in table order,
// no byte-order mark, no line break at the end.
std::string price_file_text(const PriceTable& prices);

// Writes the table as prices.json in `app_dir`, replacing the old file in one
// step. Raises FileError on failure (an empty `app_dir` included); the old
// file then stays as it was.
void save_prices(const PriceTable& prices, const std::filesystem::path& app_dir);

// The rollout path of a row made usable: NULL or empty gives nothing,
// otherwise trimmed and stripped of one leading \\?\ prefix. A path too
// long for the system to open (PATH_MAX bytes or more) gives nothing too.
std::optional<std::filesystem::path> normalize_rollout_path(
    const std::optional<std::string>& rollout_path);
// The same as text, for readers that need no path object.
std::optional<std::string> normalize_rollout_text(const std::optional<std::string>& rollout_path);

// The last accepted usage record of one rollout log, read backwards from the
// end in chunks that start small and double up to `chunk_size` bytes.
// Nothing when the file cannot be opened (missing, a directory) or holds no
// record; raises FileError when a read fails after opening.
inline constexpr std::size_t ROLLOUT_CHUNK_SIZE = 64 * 1024;
std::optional<UsageDetail> last_usage_from_rollout(
    const std::filesystem::path& path, std::size_t chunk_size = ROLLOUT_CHUNK_SIZE);

}  // namespace brelwick
