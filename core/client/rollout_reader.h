// What a rollout log says about where its session came from and where its
// turns ran. A fork's log starts from the totals its parent had at the fork
// point, so the session's own spend is its last totals less that baseline;
// a session resumed in another folder spends its later turns there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/compressed_rollout.h"
#include "client/quota.h"
#include "client/rollout_scan.h"
#include "client/usage_record.h"
#include "formats/file_descriptor.h"
#include "formats/json_value.h"

namespace brelwick {

// Where a paginated fork's inherited history ends in its parent's log.
struct HistoryBase {
  std::string thread_id;
  std::uint64_t end_byte_offset = 0;

  friend bool operator==(const HistoryBase&, const HistoryBase&) = default;
};

// A turn's settings as its turn_context line names them; empty where the
// line gives none.
struct TurnSettings {
  std::string cwd;
  std::string model;

  friend bool operator==(const TurnSettings&, const TurnSettings&) = default;
};

// The settings a turn_context line names, when the line is one.
std::optional<TurnSettings> turn_settings_from_line(std::string_view line);

// The first line of a log (its session_meta) and the first usage record that
// the session wrote under its own id.
struct RolloutHead {
  std::optional<std::string> id;
  std::optional<std::string> cwd;  // the folder the session started in
  std::optional<std::string> forked_from_id;
  std::optional<HistoryBase> history_base;
  bool subagent = false;  // source names a subagent spawned by another session
  // thread_token_usage - usage of the session's first token_usage_record:
  // what the session's totals had before its first response.
  std::optional<TokenTotals> recorded_baseline;
  // The model of the first turn_context line within the head's usual read,
  // when one lies there.
  std::optional<std::string> first_turn_model;

  bool forked() const { return forked_from_id.has_value() || history_base.has_value(); }
};

// How much of a log's start is read for its head: the session_meta line may
// be tens of kilobytes; the first usage record is looked for in the first
// HEAD_READ_SIZE bytes only.
inline constexpr std::size_t HEAD_READ_SIZE = 64 * 1024;
inline constexpr std::size_t HEAD_LINE_LIMIT = 1024 * 1024;

// The head of the bytes at the start of a log. `complete` says that the
// bytes are the whole log, so an unterminated last line is whole.
RolloutHead rollout_head_from(std::string_view start, bool complete);

// The session_meta fields of one line, when it is a valid session_meta line.
std::optional<RolloutHead> session_meta_from_line(std::string_view line);

// One log's facts for the counting: its head and its last usage record,
// read in one pass over the plain file (head from the start, record from the
// end) or one over the compressed one. Either form, by the client's rule.
struct RolloutFacts {
  RolloutHead head;
  // The read took the whole log, and its turns name more than one model or
  // folder: the session may span models or projects even where its first
  // and last turns agree with the index.
  bool turns_vary = false;
  std::optional<UsageDetail> last;
  TailQuota quota;  // from the lines that the read of `last` walked, when asked for
};

// A plain log opened before its turn, with the kernel asked (`advise`) to
// fetch the parts that the read takes, so that on a cold page cache the
// reads of many logs overlap. A log that is not a plain regular file is left
// to the read as it finds it.
class LogAhead {
 public:
  // `path` as normalize_rollout_text gives it: either form's name.
  explicit LogAhead(std::string path, bool advise = true);
  // The plain form's name.
  const std::string& plain() const { return plain_; }
  // Both forms, as path objects.
  RolloutPathForms forms() const { return rollout_path_forms(std::filesystem::path(plain_)); }
  bool opened() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  std::string plain_;
  std::uint64_t size_ = 0;  // before fd_: the constructor sets both in order
  FileDescriptor fd_;
};

// Reads the facts of one log after another, keeping one buffer for their
// heads. The tail's quota is read only when asked for: it costs a fuller
// parse of the last usage line.
//
// The reader also learns whether the logs are in the page cache: asking the
// kernel to fetch what is already in memory costs a system call per log
// for nothing, while on a cold cache it lets the reads overlap. Until the
// first head read finds the log in memory, logs are opened one at a time,
// unadvised; then unadvised while the logs' first pages are in memory; once
// a few logs in a row were not, advised.
class RolloutReader {
 public:
  explicit RolloutReader(bool quota) : quota_(quota) {}
  RolloutFacts read(LogAhead& log);
  bool cache_known() const { return cache_ != PageCache::unknown; }
  bool advise_ahead() const { return cache_ == PageCache::cold; }

 private:
  enum class PageCache { unknown, warm, cold };
  static constexpr int COLD_AFTER_MISSES = 3;
  bool quota_;
  PageCache cache_ = PageCache::unknown;
  int misses_ = 0;  // head reads in a row whose first page was not in memory
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace brelwick
