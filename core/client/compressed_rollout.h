// Rollout logs that the client has compressed with Zstandard
// (rollout-....jsonl.zst), and the client's rule for a rollout path that
// may name either form.
#pragma once

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/log_lines.h"
#include "client/rollout_scan.h"
#include "client/rollout_scan_internal.h"

namespace brelwick {

// A compressed log cannot be read from its end, so it is decompressed from
// its start. Memory is the decompressor's window, the two buffers below, up
// to 256 KiB of usage lines waiting to be parsed, and the longest line that
// holds the usage key: a line in which the key has not shown up within
// `held_line_limit` bytes is passed over, as a torn line is.
struct CompressedScanSizes {
  std::size_t read_size = 128 * 1024;               // compressed bytes per read
  std::size_t output_size = 128 * 1024;             // decompressed bytes per step
  std::size_t held_line_limit = MAX_RECORD_LINE;    // see above
};

// A log decompresses to at most this much plus this many times its own
// size; the client's logs, JSON text, shrink some ten times. Past that the
// log reads as cut off, so that a small file that inflates without end
// costs a bounded time.
inline constexpr std::uint64_t DECOMPRESSED_BASE_LIMIT = 64ull * 1024 * 1024;
inline constexpr std::uint64_t COMPRESSION_RATIO_LIMIT = 1000;

// The last accepted usage record of a compressed log, by the same rules as
// a plain one (usage_from_line over lines split at LF, CR LF or a lone CR).
// A damaged or cut-off log gives the records of the part that decompresses;
// this is no failure. Nothing when the file cannot be opened or is not a
// regular file; raises FileError when a read fails after opening. With
// `quota`, the lines from the last one that holds the usage key down to the
// accepted record also give the tail's quota, as in last_usage_before.
std::optional<UsageDetail> last_usage_from_compressed_rollout(const std::filesystem::path& path,
                                                              const CompressedScanSizes& sizes = {},
                                                              TailQuota* quota = nullptr);

// Hands every line of a compressed log (split at LF, CR LF or a lone CR)
// to `on_line`, up to the decompressed limit; a line longer than
// MAX_RECORD_LINE is left out. False when the file cannot be opened as a
// regular file.
bool for_each_compressed_line(const std::filesystem::path& path, const RolloutLineSink& on_line);

// The first `max_size` decompressed bytes of a compressed log (fewer when it
// is shorter or damaged; empty when it cannot be opened).
std::string compressed_head(const std::filesystem::path& path, std::size_t max_size);

// The client's rule for a rollout path: strip a trailing ".zst" to get the
// plain name; the plain file is read when it exists, otherwise its ".zst"
// sibling. The two names a rollout path stands for under that rule.
struct RolloutPathForms {
  std::filesystem::path plain;
  std::filesystem::path compressed;
};
RolloutPathForms rollout_path_forms(const std::filesystem::path& path);
// The plain name alone, as text.
std::string plain_rollout_name(std::string path);

}  // namespace brelwick
