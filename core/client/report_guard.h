// The files a report or an export must never replace: the client's session
// index with its -wal, -shm and -journal, every rollout log the index names
// and the price file; and the folders it must never write into: the
// client's data home and the directory that holds the index. Writing a
// report over one of them would destroy the data it was made from, or put a
// file among the client's own.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/index_location.h"

namespace brelwick {

// Raised when an output path is one of the protected files; it carries both
// paths.
class ProtectedFileError : public std::runtime_error {
 public:
  ProtectedFileError(const std::filesystem::path& target, const std::filesystem::path& protected_file);
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& protected_file() const { return protected_file_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path protected_file_;
};

// Raised when an output path lies inside one of the protected folders; it
// carries the path and the folder.
class ProtectedFolderError : public std::runtime_error {
 public:
  ProtectedFolderError(const std::filesystem::path& target, const std::filesystem::path& folder);
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path folder_;
};

struct ProtectedPlaces {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;
};

// The protected files and folders of a data home and a price directory
// (empty: none). Reads the index's rollout paths; raises what
// load_rollout_paths raises.
ProtectedPlaces protected_places(const std::filesystem::path& codex_home, const std::filesystem::path& price_dir);
// The same for an index already located (the one a read used), whose
// rollout paths are read again here.
ProtectedPlaces protected_places(const std::filesystem::path& codex_home, const IndexLocation& index,
                                 const std::filesystem::path& price_dir);

// The protected files of an index already located, its rows' rollout paths
// already read (one run reads them once) and a price directory: the index
// with its companions, every rollout log in both the plain and the .zst
// form, and the price file.
std::vector<std::filesystem::path> protected_files(const std::filesystem::path& index,
                                                   const std::vector<std::optional<std::string>>& rollout_paths,
                                                   const std::filesystem::path& price_dir);

// The protected folders: the data home and the directory of the index,
// both beside the index's path and beside its resolved file, and every
// folder that a link inside the data home leads to elsewhere
// (linked_folders): the client writes its logs through such a link, into
// the folder at its real place.
std::vector<std::filesystem::path> protected_folders(const std::filesystem::path& codex_home,
                                                     const std::filesystem::path& index);

// Every symbolic link to a directory found anywhere below the data home
// (below linked folders too), as the link's own path, whose target lies
// outside the data home: a `sessions/` kept on another disk, say.
std::vector<std::filesystem::path> linked_folders(const std::filesystem::path& codex_home);

// The path with every symbolic link resolved, also one at its end whose
// target does not exist yet, made absolute and normal.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// The protected file that `target` is, if any: the same device and inode
// when both exist (hard links included), else the same resolved path (a
// -wal that does not exist yet would still be the client's).
std::optional<std::filesystem::path> same_file_among(const std::filesystem::path& target,
                                                     const std::vector<std::filesystem::path>& files);

// The protected folder that `target` would be written into, if any: its
// directory, with every link resolved (one at the target's end too, whose
// target need not exist), is the folder or lies below it. Directories are
// compared by device and inode where they exist (a bind mount or a second
// name is the same directory), else by resolved path. An existing target
// with a second hard link on the folder's device is also looked for inside
// the folder, walked at its real place.
std::optional<std::filesystem::path> folder_containing(const std::filesystem::path& target,
                                                       const std::vector<std::filesystem::path>& folders);

// Raises ProtectedFileError when `target` is one of `files`.
void refuse_protected_target(const std::filesystem::path& target,
                             const std::vector<std::filesystem::path>& files);

// Raises ProtectedFileError when `target` is one of the protected files,
// else ProtectedFolderError when it lies inside one of the folders.
void refuse_protected_target(const std::filesystem::path& target, const ProtectedPlaces& places);

}  // namespace brelwick
