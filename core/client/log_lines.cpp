/*
 * Cuts a byte stream that arrives in chunks into lines for a callback. A line inside one chunk is
 * passed on directly, one that spans chunks is gathered in line_ first. finish must follow the
 * last chunk, or an unterminated last line is lost.
 */
#include "client/log_lines.h"

#include "client/rollout_scan_internal.h"

namespace brelwick {

void LineSplitter::feed(std::string_view chunk) {
  LineBreaks breaks(chunk);
  std::size_t p = 0;
  for (;;) {
    const std::size_t brk = breaks.next(p);
    if (brk == std::string_view::npos) {
      append(chunk.substr(p));
      break;
    }
    // offset_ moves on after the loop, so with 10 bytes fed before, a break at 3 ends its line at
    // 13.
    const std::uint64_t end = offset_ + brk;
    if (!pending_) {
      // The whole line is in this chunk: no copy.
      on_line_(chunk.substr(p, brk - p), end);
    } else {
      append(chunk.substr(p, brk - p));
      if (!too_long_) on_line_(line_, end);
      line_.clear();
      too_long_ = false;
      pending_ = false;
    }
    p = brk + 1;
  }
  offset_ += chunk.size();
}

void LineSplitter::finish() {
  if (pending_) end_line();
}

void LineSplitter::skip(std::uint64_t size) {
  if (size == 0) return;
  // Begun and too long together drop the line's bytes on both sides of the hole, up to the next
  // break.
  pending_ = true;
  too_long_ = true;
  std::string().swap(line_);
  offset_ += size;
}

void LineSplitter::append(std::string_view piece) {
  if (piece.empty()) return;
  pending_ = true;
  if (too_long_) return;
  if (line_.size() + piece.size() > MAX_RECORD_LINE) {
    too_long_ = true;
    std::string().swap(line_);  // the line is never held
    return;
  }
  line_.append(piece);
}

void LineSplitter::end_line() {
  if (!too_long_) on_line_(line_, offset_);
  line_.clear();
  too_long_ = false;
  pending_ = false;
}

}  // namespace brelwick
