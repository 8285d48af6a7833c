// The files a report or an export must never replace: the client's session
// index with its -wal, -shm and -journal, every rollout log the index names
// and the price file. Writing a report over one of them would destroy the
// data it was made from.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelwick {

// Raised when an output path is one of the protected files. The message
// names both paths.
class ProtectedFileError : public std::runtime_error {
 public:
  ProtectedFileError(const std::filesystem::path& target, const std::filesystem::path& protected_file);
};

// The protected files of a data home and a price directory (empty: none).
// Every rollout log is listed in both the plain and the .zst form. Reads the
// index's rollout paths; raises what load_rollout_paths raises.
std::vector<std::filesystem::path> protected_files(const std::filesystem::path& codex_home,
                                                   const std::filesystem::path& price_dir);
// The same for an index already located and its rows' rollout paths already
// read (one run reads them once).
std::vector<std::filesystem::path> protected_files(const std::filesystem::path& index,
                                                   const std::vector<std::optional<std::string>>& rollout_paths,
                                                   const std::filesystem::path& price_dir);

// The path with every symbolic link resolved, also one at its end whose
// target does not exist yet, made absolute and normal.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// The protected file that `target` is, if any: the same device and inode
// when both exist (hard links included), else the same resolved path (a
// -wal that does not exist yet would still be the client's).
std::optional<std::filesystem::path> same_file_among(const std::filesystem::path& target,
                                                     const std::vector<std::filesystem::path>& files);

// Raises ProtectedFileError when `target` is one of `files`.
void refuse_protected_target(const std::filesystem::path& target,
                             const std::vector<std::filesystem::path>& files);

}  // namespace brelwick
