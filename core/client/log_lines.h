// A log's bytes cut into lines, as every reader of the logs cuts them:
// every CR and every LF ends a line, so a CR LF pair only adds an empty one,
// which holds nothing a reader looks for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace brelwick {

// The line breaks of one chunk, in order: every CR and every LF ends a line.
// Inline: the scans ask for every break of every chunk.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view chunk) : chunk_(chunk), lf_(find(chunk, '\n', 0)), cr_(find(chunk, '\r', 0)) {}

  // The first break at or after `from`; npos when there is none.
  std::size_t next(std::size_t from) {
    if (lf_ < from) lf_ = find(chunk_, '\n', from);
    if (cr_ < from) cr_ = find(chunk_, '\r', from);
    return std::min(lf_, cr_);
  }

 private:
  static std::size_t find(std::string_view hay, char c, std::size_t from) {
    if (from >= hay.size()) return std::string_view::npos;
    const void* at = std::memchr(hay.data() + from, c, hay.size() - from);
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
  }

  std::string_view chunk_;
  std::size_t lf_;
  std::size_t cr_;
};

// Called with each line of a log and the stream offset just past its last
// byte (where its line break stands). The offset counts every byte before
// it, those of lines left out included.
using RolloutLineSink = std::function<void(std::string_view line, std::uint64_t end)>;

// Splits a stream into lines at every CR and every LF, as the scans do, and
// hands each one out whole with its end offset; a line longer than
// MAX_RECORD_LINE is dropped rather than gathered (its bytes still count
// towards the offsets of the lines after it).
class LineSplitter {
 public:
  explicit LineSplitter(const RolloutLineSink& on_line) : on_line_(on_line) {}
  void feed(std::string_view chunk);
  // The stream ended: what follows the last line break is a line too.
  void finish();
  // `size` bytes that were not read (a hole of a sparse file) stand here:
  // the line they fall in is dropped, the offsets after them count them.
  void skip(std::uint64_t size);

 private:
  void append(std::string_view piece);
  void end_line();

  const RolloutLineSink& on_line_;
  std::uint64_t offset_ = 0;  // stream position of the chunk being fed
  std::string line_;          // the current line's bytes so far
  bool too_long_ = false;     // the current line passed the limit
  bool pending_ = false;      // the current line has begun (bytes or not)
};

}  // namespace brelwick
