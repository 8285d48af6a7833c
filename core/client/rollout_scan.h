// The token split of a session read from the end of its rollout log. Nothing
// here writes to the client's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "client/usage_record.h"

namespace brelwick {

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
