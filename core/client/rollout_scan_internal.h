// Pieces of the rollout scan that the core shares between its readers and
// that the tests check the readers against; the front ends never need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "client/quota.h"
#include "client/rollout_scan.h"
#include "formats/json_value.h"

namespace brelwick {

// The longest line that can hold a usage record or a line the counting
// reads. The client's usage lines are a few hundred bytes and its longest
// session header some tens of kilobytes; a longer line is passed over like
// a torn one, so that no input makes a reader hold more than this.
inline constexpr std::size_t MAX_RECORD_LINE = 8 * 1024 * 1024;

// The last accepted usage record among the first `size` bytes of an open
// log, read backwards as last_usage_from_rollout reads a whole one. With
// `quota`, the lines walked on the way (those after the record and the
// record's own line) also give the tail's quota (quota.h); nothing further
// back is read for it.
std::optional<UsageDetail> last_usage_before(int fd, const std::filesystem::path& path, std::uint64_t size,
                                             std::size_t chunk_size = ROLLOUT_CHUNK_SIZE,
                                             TailQuota* quota = nullptr);

// The same backward walk over a whole log already in memory: no read, no
// copy.
std::optional<UsageDetail> last_usage_in(std::string_view content, TailQuota* quota = nullptr);

// A line longer than this is never parsed whole for its rate limits: a
// token_count line is about a kilobyte, and only lines that hold the usage
// key are looked at.
inline constexpr std::size_t QUOTA_LINE_LIMIT = 64 * 1024;

// When the lines from the end down to the usage record hold no token_count
// line with a credible timestamp, the tail walk goes on past the record for
// at most this many further lines with the usage key, until one dates the
// tail: a last line written without a timestamp (or stamped in the far
// future) does not hide the snapshot of the line before it.
inline constexpr std::size_t QUOTA_DATING_LINES = 8;

// usage_from_line, and what the line adds to a tail walked newest first
// (note_quota_line) while that tail has no snapshot yet.
std::optional<UsageDetail> usage_and_quota_from_line(std::string_view line, TailQuota& tail);

// The same rule applied front to back over a whole buffer: the reference the
// backward scan is tested against.
// Lines longer than `max_line` are passed over.
std::optional<UsageDetail> last_usage_forward(std::string_view content, std::size_t max_line = MAX_RECORD_LINE);

}  // namespace brelwick
