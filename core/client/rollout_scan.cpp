// One rollout log read backwards from its end for its last usage record,
// and the rule that decides whether a line holds one.
#include "client/rollout_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "client/rollout_scan_internal.h"
#include "formats/file_descriptor.h"
#include "formats/file_io.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "formats/text_rules.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FIRST_ROLLOUT_CHUNK = 8 * 1024;

// An open descriptor that the scan reads but does not own.
struct FileRef {
  int fd;
  int get() const { return fd; }
};

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// Reads [offset, offset + size) of an open file whole.
void read_at(int fd, const fs::path& path, char* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileOperation::read, path, errno);
    }
    if (n == 0) break;  // the file shrank under us; the rest reads as nothing
    done += static_cast<std::size_t>(n);
  }
  std::fill(out + done, out + size, '\0');
}

std::optional<UsageDetail> last_usage_backwards(int file, const fs::path& path, std::uint64_t size,
                                                std::size_t chunk_size, TailQuota* quota,
                                                const std::string_view* held);

}  // namespace

std::optional<std::string> normalize_rollout_text(const std::optional<std::string>& rollout_path) {
  if (!rollout_path || rollout_path->empty()) return std::nullopt;
  std::string text = trim_windows_path(*rollout_path);
  if (text.empty()) return std::string(".");
  // The kernel refuses a path this long (ENAMETOOLONG), so it could never be
  // opened, and a path object would split it into millions of parts.
  if (text.size() >= PATH_MAX) return std::nullopt;
  return text;
}

std::optional<fs::path> normalize_rollout_path(const std::optional<std::string>& rollout_path) {
  auto text = normalize_rollout_text(rollout_path);
  if (!text) return std::nullopt;
  return fs::path(std::move(*text));
}

std::optional<UsageDetail> usage_and_quota_from_line(std::string_view line, TailQuota& tail) {
  if (tail.snapshot || line.size() > QUOTA_LINE_LIMIT) return usage_from_line(line);
  if (line.find(USAGE_KEY) == std::string_view::npos) return std::nullopt;
  // The usage record, the line's timestamp, the payload's type and the
  // windows; nothing else of the line is built.
  static constexpr std::string_view usage[] = {"payload", "info", "total_token_usage"};
  static constexpr std::string_view primary[] = {"payload", "rate_limits", "primary"};
  static constexpr std::string_view secondary[] = {"payload", "rate_limits", "secondary"};
  static constexpr Spine spines[] = {Spine(), Spine(usage, 1), Spine(usage), Spine(primary), Spine(secondary)};
  const auto doc = try_parse_json_along(line, std::span<const Spine>(spines));
  if (!doc) return std::nullopt;
  note_quota_line(*doc, tail);
  return usage_from_value(*doc);
}

std::optional<UsageDetail> last_usage_forward(std::string_view content, std::size_t max_line) {
  std::optional<UsageDetail> last;
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = start;
    while (end < content.size() && !is_line_break(content[end])) ++end;
    if (end - start <= max_line) {
      if (auto usage = usage_from_line(content.substr(start, end - start))) last = usage;
    }
    if (end >= content.size()) break;
    start = end + 1;
  }
  return last;
}

// Walks the file from its end one chunk at a time. Lines are split at every
// CR and every LF: a CR LF pair only adds an empty piece, which can hold no
// record. For each line only the positions of its ends and whether the key
// occurs in it are kept; a line holding the key is read whole and parsed.
// Memory is the chunk plus the longest such line.
std::optional<UsageDetail> last_usage_from_rollout(const fs::path& path, std::size_t chunk_size) {
  // Anything but a regular file (a FIFO, a device, a directory) counts as a
  // log that cannot be opened.
  std::uint64_t size = 0;
  const FileDescriptor fd = open_regular(path.c_str(), &size);
  if (fd.get() < 0) return std::nullopt;
  return last_usage_before(fd.get(), path, size, chunk_size);
}

std::optional<UsageDetail> last_usage_before(int file, const fs::path& path, std::uint64_t size,
                                             std::size_t chunk_size, TailQuota* quota) {
  return last_usage_backwards(file, path, size, chunk_size, quota, nullptr);
}

std::optional<UsageDetail> last_usage_in(std::string_view content, TailQuota* quota) {
  return last_usage_backwards(-1, fs::path(), content.size(), content.size(), quota, &content);
}

namespace {

// The backward walk of last_usage_before, over an open file or, with
// `held`, over bytes already in memory (the whole of them, walked as one
// chunk).
std::optional<UsageDetail> last_usage_backwards(int file, const fs::path& path, std::uint64_t size,
                                                std::size_t chunk_size, TailQuota* quota,
                                                const std::string_view* held) {
  const FileRef fd{file};
  chunk_size = std::max<std::size_t>(chunk_size, 1);

  const std::size_t overlap = USAGE_KEY.size() - 1;
  // Uninitialised storage: zero-filling a chunk per log cost more than
  // reading it.
  const auto capacity =
      held != nullptr ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk_size + overlap));
  const auto storage = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(capacity, 1));
  std::string_view buffer;  // the bytes of the chunk being walked
  std::string line;
  std::uint64_t line_end = size;  // end of the line being walked, exclusive
  bool key_in_line = false;

  // The record once found; while the tail it walked is not dated yet, a
  // few more lines are walked for the quota alone (QUOTA_DATING_LINES).
  std::optional<UsageDetail> found;
  std::size_t dating_lines = 0;
  const auto walk_done = [&] {
    return found && (quota == nullptr || quota->newest_count || quota->snapshot ||
                     dating_lines >= QUOTA_DATING_LINES);
  };
  // Whether the walk may stop after the line ending at `end`.
  const auto try_line = [&](std::uint64_t begin, std::uint64_t end, std::uint64_t buffer_start) -> bool {
    // A line longer than any record the client writes is passed over, as a
    // torn line is, and never read into memory.
    if (!key_in_line || end - begin > MAX_RECORD_LINE) return false;
    std::string_view text;
    if (begin >= buffer_start && end <= buffer_start + buffer.size()) {
      text = buffer.substr(begin - buffer_start, end - begin);
    } else {
      line.resize(end - begin);
      read_at(fd.get(), path, line.data(), line.size(), begin);
      text = line;
    }
    if (found) {
      ++dating_lines;
      usage_and_quota_from_line(text, *quota);
    } else {
      found = quota != nullptr ? usage_and_quota_from_line(text, *quota) : usage_from_line(text);
    }
    return walk_done();
  };

  // The record is usually within the last few kilobytes, so the first read
  // is small and each further one twice as large, up to chunk_size.
  std::size_t step = held != nullptr ? chunk_size : std::min(chunk_size, FIRST_ROLLOUT_CHUNK);
  std::uint64_t hi = size;
  while (hi > 0) {
    const std::uint64_t lo = hi > step ? hi - step : 0;
    step = std::min(chunk_size, step * 2);
    // The chunk plus the first bytes of the chunk after it, so that a key
    // across the boundary is seen.
    const std::uint64_t buffer_end = std::min<std::uint64_t>(size, hi + overlap);
    if (held != nullptr) {
      buffer = held->substr(lo, buffer_end - lo);
    } else {
      buffer = std::string_view(storage.get(), buffer_end - lo);
      read_at(fd.get(), path, storage.get(), buffer.size(), lo);
    }

    // Walk the chunk's lines from its end, newest first, and look at no more
    // of it than that walk needs: once a record is accepted the rest of the
    // chunk is never scanned. Breaks are found with memrchr, the last LF and
    // the last CR below the walk each kept until the walk passes it.
    const std::string_view view = buffer;
    const auto last_of = [&](char c, std::uint64_t below) -> std::uint64_t {  // position + 1, or 0
      const void* at = ::memrchr(buffer.data(), c, below - lo);
      return at == nullptr ? 0 : lo + static_cast<std::uint64_t>(static_cast<const char*>(at) - buffer.data()) + 1;
    };
    std::uint64_t lf_mark = last_of('\n', hi);
    std::uint64_t cr_mark = last_of('\r', hi);
    std::uint64_t walked = hi;  // [lo, walked) is still to be walked
    for (;;) {
      const std::uint64_t mark = std::max(lf_mark, cr_mark);
      const std::uint64_t piece = mark == 0 ? lo : mark;  // start of the line's part in this chunk
      // A key that starts in [piece, walked) ends before the line does, and
      // at most `overlap` bytes past the chunk, which the buffer holds.
      if (!key_in_line) {
        const std::uint64_t look_end = std::min(line_end, walked + overlap);
        key_in_line = view.substr(piece - lo, look_end - piece).find(USAGE_KEY) != std::string_view::npos;
      }
      if (mark == 0) break;
      const std::uint64_t brk = mark - 1;
      if (try_line(brk + 1, line_end, lo)) return found;
      line_end = brk;
      key_in_line = false;
      walked = brk;
      if (mark == lf_mark)
        lf_mark = last_of('\n', brk);
      else
        cr_mark = last_of('\r', brk);
    }
    hi = lo;
  }
  try_line(0, line_end, 0);
  return found;
}

}  // namespace

}  // namespace brelwick
