#include "client/compressed_rollout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "client/log_lines.h"
#include "client/rollout_scan_internal.h"
#include "formats/file_descriptor.h"
#include "formats/file_io.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t KEY_OVERLAP = USAGE_KEY.size() - 1;
constexpr std::string_view COMPRESSED_SUFFIX = ".zst";

struct DCtxFree {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// Position of `needle` in `hay` at or after `from`, or npos. memmem rather
// than string_view::find, which stops at every quote of a JSON line.
std::size_t find_key(std::string_view hay, std::size_t from) {
  if (from >= hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, USAGE_KEY.data(), USAGE_KEY.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

// Decompresses an open file from its start and hands the output out one
// step at a time. Frames that follow each other are read as one stream.
// A step the decompressor refuses ends the stream there: the output of the
// steps before it stands, that of the refused one is dropped.
class Decompressor {
 public:
  Decompressor(int fd, const fs::path& path, const CompressedScanSizes& sizes)
      : fd_(fd),
        path_(path),
        input_capacity_(std::max<std::size_t>(sizes.read_size, 1)),
        output_capacity_(std::max<std::size_t>(sizes.output_size, 1)),
        input_(std::make_unique_for_overwrite<char[]>(input_capacity_)),
        output_(std::make_unique_for_overwrite<char[]>(output_capacity_)),
        dctx_(ZSTD_createDCtx()) {
    if (!dctx_) throw std::bad_alloc();
  }

  // The next decompressed bytes; empty once the readable part is used up.
  std::string_view next() {
    while (!done_) {
      // The decompressor is asked first, even with no new input: after a
      // full output buffer it may still hold bytes of the last input.
      ZSTD_outBuffer out{output_.get(), output_capacity_, 0};
      const std::size_t status = ZSTD_decompressStream(dctx_.get(), &out, &in_);
      if (ZSTD_isError(status)) break;
      if (out.pos > 0) return std::string_view(output_.get(), out.pos);
      if (in_.pos < in_.size) continue;
      const std::size_t n = read_some();
      if (n == 0) break;  // end of file; a cut-off frame simply ends here
      in_ = ZSTD_inBuffer{input_.get(), n, 0};
    }
    done_ = true;
    return {};
  }

 private:
  std::size_t read_some() {
    for (;;) {
      const ssize_t n = ::read(fd_, input_.get(), input_capacity_);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw FileError(FileOperation::read, path_, errno);
    }
  }

  int fd_;
  const fs::path& path_;
  std::size_t input_capacity_;
  std::size_t output_capacity_;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx_;
  ZSTD_inBuffer in_{input_.get(), 0, 0};
  bool done_ = false;
};

// Walks the decompressed stream front to back, one line at a time, as
// last_usage_forward walks a buffer: every CR and every LF ends a line. A
// line that lies whole in one step's output is tested there; only a line
// that crosses a step boundary is gathered in `line_`. Lines with the key
// are not parsed as they come: they are set aside, and only when enough
// have gathered are they parsed, newest first, up to the first accepted
// one. Most logs have a usage record every few lines, so most are never
// parsed.
class ForwardScan {
 public:
  ForwardScan(std::size_t held_line_limit, TailQuota* quota)
      : limit_(std::max(held_line_limit, KEY_OVERLAP)), quota_(quota) {}

  void feed(std::string_view chunk) {
    LineBreaks breaks(chunk);
    std::size_t key = std::string_view::npos;
    bool key_looked_for = false;
    std::size_t p = 0;
    for (;;) {
      const std::size_t brk = breaks.next(p);
      if (brk == std::string_view::npos) {
        append(chunk.substr(p));
        break;
      }
      if (line_start_ == offset_ + p) {
        // The whole line is in this chunk: no copy.
        if (!key_looked_for || (key != std::string_view::npos && key < p)) {
          key = find_key(chunk, p);
          key_looked_for = true;
        }
        if (key < brk && brk - p <= limit_) set_aside(offset_ + p, chunk.substr(p, brk - p));
      } else {
        append(chunk.substr(p, brk - p));
        end_line();
      }
      p = brk + 1;
      line_start_ = offset_ + p;
    }
    offset_ += chunk.size();
  }

  // The stream ended: what follows the last line break is a line too.
  void finish() {
    end_line();
    resolve();
  }

  std::optional<UsageDetail> last;

 private:
  void set_aside(std::uint64_t start, std::string_view text) {
    if (count_ == aside_.size()) aside_.emplace_back();
    aside_[count_].start = start;
    aside_[count_].text.assign(text);
    ++count_;
    aside_bytes_ += text.size();
    if (count_ >= MAX_ASIDE_LINES || aside_bytes_ >= MAX_ASIDE_BYTES) resolve();
  }

  // The newest accepted line set aside becomes `last`; the lines before it
  // and the long lines before it no longer matter. The quota is that of the
  // lines from the newest one down to the accepted one, as the backward
  // scan of a plain log walks them; lines of earlier batches still count
  // when this batch has no accepted line, being older than its lines.
  void resolve() {
    TailQuota batch;
    bool accepted = false;
    std::size_t i = count_;
    while (i-- > 0) {
      auto usage = quota_ != nullptr ? usage_and_quota_from_line(aside_[i].text, batch)
                                     : usage_from_line(aside_[i].text);
      if (usage) {
        last = usage;
        accepted = true;
        break;
      }
    }
    if (quota_ != nullptr) {
      if (accepted) {
        // Not dated down to the record: the lines before it date the tail,
        // as the backward scan walks on for QUOTA_DATING_LINES of them, in
        // this batch and then among the last ones of earlier batches.
        std::size_t dating = 0;
        for (std::size_t j = i; j-- > 0 && !dated(batch, dating); ++dating)
          usage_and_quota_from_line(aside_[j].text, batch);
        for (std::size_t j = earlier_.size(); j-- > 0 && !dated(batch, dating); ++dating)
          usage_and_quota_from_line(earlier_[j], batch);
        *quota_ = std::move(batch);
      } else {
        if (batch.newest_count) quota_->newest_count = batch.newest_count;
        if (batch.snapshot) quota_->snapshot = std::move(batch.snapshot);
      }
      keep_earlier();
    }
    for (std::size_t k = 0; k < count_; ++k)
      if (aside_[k].text.capacity() > MAX_ASIDE_BYTES) std::string().swap(aside_[k].text);
    count_ = 0;
    aside_bytes_ = 0;
  }

  static bool dated(const TailQuota& tail, std::size_t lines) {
    return tail.newest_count || tail.snapshot || lines >= QUOTA_DATING_LINES;
  }

  // The last QUOTA_DATING_LINES lines set aside, oldest first, for a later
  // batch whose record is not dated. A line too long to carry windows is
  // kept as an empty one, which still counts as a line walked.
  void keep_earlier() {
    for (std::size_t i = count_ > QUOTA_DATING_LINES ? count_ - QUOTA_DATING_LINES : 0; i < count_; ++i) {
      if (earlier_.size() == QUOTA_DATING_LINES) earlier_.erase(earlier_.begin());
      const std::string& text = aside_[i].text;
      earlier_.push_back(text.size() > QUOTA_LINE_LIMIT ? std::string() : text);
    }
  }

  void append(std::string_view piece) {
    if (piece.empty() || (key_ && !held_)) return;
    const std::size_t old = line_.size();
    line_.append(piece);
    if (!key_) key_ = find_key(line_, old > KEY_OVERLAP ? old - KEY_OVERLAP : 0) != std::string_view::npos;
    if (!held_) {
      // Only the last bytes are kept, for a key across the next boundary.
      if (key_)
        line_.clear();
      else
        line_.erase(0, line_.size() - std::min(line_.size(), KEY_OVERLAP));
    } else if (line_.size() > limit_) {
      // Too long to be a record: from here on only what the key test needs.
      held_ = false;
      if (key_)
        line_.clear();
      else
        line_.erase(0, line_.size() - KEY_OVERLAP);
    }
  }

  // A line with the key that grew past the limit is passed over, as a torn
  // line is.
  void end_line() {
    if (key_ && held_) set_aside(line_start_, line_);
    if (line_.capacity() > limit_) std::string().swap(line_);  // give a long line's memory back
    line_.clear();
    key_ = false;
    held_ = true;
  }

  static constexpr std::size_t MAX_ASIDE_LINES = 64;
  static constexpr std::size_t MAX_ASIDE_BYTES = 256 * 1024;
  struct AsideLine {
    std::uint64_t start;
    std::string text;
  };

  std::vector<AsideLine> aside_;  // lines with the key, not yet parsed (the first count_)
  std::size_t count_ = 0;
  std::size_t aside_bytes_ = 0;
  std::size_t limit_;
  TailQuota* quota_;              // where the tail's quota goes, if wanted
  std::vector<std::string> earlier_;  // see keep_earlier
  std::uint64_t offset_ = 0;      // stream position of the chunk being fed
  std::uint64_t line_start_ = 0;  // stream position where the current line starts
  std::string line_;              // the current line's bytes so far (or its last bytes)
  bool key_ = false;              // the key occurs in the current line
  bool held_ = true;              // line_ holds the whole current line
};

std::uint64_t decompressed_limit(std::uint64_t compressed_size) {
  return DECOMPRESSED_BASE_LIMIT + COMPRESSION_RATIO_LIMIT * compressed_size;
}

// Decompresses a log into `sink` (feed, then finish) up to its limit; past
// it the log reads as cut off there, like a damaged one. False when the file
// cannot be opened as a regular file.
template <class Sink>
bool decompress_into(const fs::path& path, const CompressedScanSizes& sizes, Sink& sink) {
  std::uint64_t size = 0;
  const FileDescriptor fd = open_regular(path.c_str(), &size);
  if (fd.get() < 0) return false;
  const std::uint64_t limit = decompressed_limit(size);
  Decompressor stream(fd.get(), path, sizes);
  std::uint64_t total = 0;
  for (std::string_view chunk = stream.next(); !chunk.empty(); chunk = stream.next()) {
    if (chunk.size() > limit - total) {
      sink.feed(chunk.substr(0, limit - total));
      break;
    }
    total += chunk.size();
    sink.feed(chunk);
  }
  sink.finish();
  return true;
}

}  // namespace

std::optional<UsageDetail> last_usage_from_compressed_rollout(const fs::path& path,
                                                              const CompressedScanSizes& sizes, TailQuota* quota) {
  ForwardScan scan(sizes.held_line_limit, quota);
  if (!decompress_into(path, sizes, scan)) return std::nullopt;
  return scan.last;
}

bool for_each_compressed_line(const fs::path& path, const RolloutLineSink& on_line) {
  LineSplitter lines(on_line);
  return decompress_into(path, CompressedScanSizes{}, lines);
}

std::string compressed_head(const fs::path& path, std::size_t max_size) {
  std::string head;
  const FileDescriptor fd = open_regular(path.c_str());
  if (fd.get() < 0) return head;
  CompressedScanSizes sizes;
  sizes.read_size = 16 * 1024;
  sizes.output_size = 64 * 1024;
  Decompressor stream(fd.get(), path, sizes);
  for (std::string_view chunk = stream.next(); !chunk.empty() && head.size() < max_size; chunk = stream.next())
    head.append(chunk.substr(0, max_size - head.size()));
  return head;
}

std::string plain_rollout_name(std::string path) {
  if (path.ends_with(COMPRESSED_SUFFIX)) path.resize(path.size() - COMPRESSED_SUFFIX.size());
  return path;
}

RolloutPathForms rollout_path_forms(const fs::path& path) {
  RolloutPathForms forms;
  forms.plain = plain_rollout_name(path.native());
  forms.compressed = forms.plain;
  forms.compressed += COMPRESSED_SUFFIX;
  return forms;
}

}  // namespace brelwick
