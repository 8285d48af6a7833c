#include "client/report_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "client/compressed_rollout.h"
#include "client/data_home.h"
#include "client/rollout_scan.h"
#include "client/session_index.h"
#include "prices/price_file.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MAX_LINKS = 40;

struct FileId {
  dev_t device;
  ino_t inode;
};

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

ProtectedFolderError::ProtectedFolderError(const fs::path& target, const fs::path& folder)
    : std::runtime_error("refused to write " + target.string() + ": it lies in the client's folder " +
                         folder.string()),
      target_(target),
      folder_(folder) {}

ProtectedFileError::ProtectedFileError(const fs::path& target, const fs::path& protected_file)
    : std::runtime_error("refused to write " + target.string() + ": it is the protected file " +
                         protected_file.string()),
      target_(target),
      protected_file_(protected_file) {}

ProtectedPlaces protected_places(const fs::path& codex_home, const fs::path& price_dir) {
  return protected_places(codex_home, locate_session_index(codex_home), price_dir);
}

ProtectedPlaces protected_places(const fs::path& codex_home, const IndexLocation& index, const fs::path& price_dir) {
  std::vector<std::optional<std::string>> rollout_paths;
  for (auto& [id, path] : load_rollout_paths(index)) rollout_paths.push_back(std::move(path));
  return ProtectedPlaces{protected_files(index.path, rollout_paths, price_dir), protected_folders(codex_home, index.path)};
}

std::vector<fs::path> protected_folders(const fs::path& codex_home, const fs::path& index) {
  std::vector<fs::path> folders{codex_home, index.parent_path(), resolved_path(index).parent_path()};
  for (fs::path& linked : linked_folders(codex_home)) folders.push_back(std::move(linked));
  return folders;
}

std::vector<fs::path> linked_folders(const fs::path& codex_home) {
  std::vector<fs::path> linked;
  if (codex_home.empty()) return linked;
  const fs::path home = resolved_path(codex_home);
  const auto inside_home = [&home](const fs::path& real) {
    const auto [end, at] = std::mismatch(home.begin(), home.end(), real.begin(), real.end());
    return end == home.end();
  };
  // Every directory below the home is walked once, those reached through a
  // link included (a link that leads back to a walked one ends there).
  std::vector<FileId> walked;
  const auto first_visit = [&walked](const fs::path& dir) {
    const std::optional<FileId> id = file_id(dir);
    if (!id) return false;
    for (const FileId& seen : walked)
      if (seen.device == id->device && seen.inode == id->inode) return false;
    walked.push_back(*id);
    return true;
  };
  std::vector<fs::path> to_walk;
  if (first_visit(codex_home)) to_walk.push_back(codex_home);
  while (!to_walk.empty()) {
    const fs::path dir = std::move(to_walk.back());
    to_walk.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_symlink(type_ec)) {
        if (!fs::is_directory(it->path(), type_ec)) continue;
        const fs::path real = resolved_path(it->path());
        // A link to a place inside the home is guarded with the home.
        if (!inside_home(real)) linked.push_back(it->path());
        if (first_visit(real)) to_walk.push_back(real);
      } else if (it->is_directory(type_ec) && first_visit(it->path())) {
        to_walk.push_back(it->path());
      }
    }
  }
  return linked;
}

std::vector<fs::path> protected_files(const fs::path& index,
                                      const std::vector<std::optional<std::string>>& rollout_paths,
                                      const fs::path& price_dir) {
  std::vector<fs::path> files;
  const fs::path real_index = resolved_path(index);
  files.push_back(index);
  // SQLite keeps the companions beside the index's real file, which a link
  // to it may not be next to.
  for (const fs::path& base : {index, real_index}) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      fs::path companion = base;
      companion += suffix;
      files.push_back(std::move(companion));
    }
  }
  if (!price_dir.empty()) files.push_back(price_dir / PRICE_FILE_NAME);
  for (const auto& rollout_path : rollout_paths) {
    const auto path = normalize_rollout_path(rollout_path);
    if (!path) continue;
    RolloutPathForms forms = rollout_path_forms(*path);
    files.push_back(std::move(forms.plain));
    files.push_back(std::move(forms.compressed));
  }
  return files;
}

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path current = fs::absolute(path, ec);
  if (ec) current = path;
  // weakly_canonical resolves links only in the part of the path that
  // exists; a link at the end whose target does not exist is followed here.
  for (int hop = 0; hop < MAX_LINKS; ++hop) {
    if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  fs::path normal = fs::weakly_canonical(current, ec);
  if (ec) normal = current.lexically_normal();
  return normal;
}

std::optional<fs::path> same_file_among(const fs::path& target, const std::vector<fs::path>& files) {
  const std::optional<FileId> target_id = file_id(target);
  std::optional<fs::path> target_path;  // resolved only when it is needed
  for (const fs::path& file : files) {
    if (const std::optional<FileId> id = file_id(file)) {
      if (target_id && id->device == target_id->device && id->inode == target_id->inode) return file;
      continue;
    }
    // The protected file does not exist (yet): only the same path can be it.
    if (target_id) continue;
    if (!target_path) target_path = resolved_path(target);
    if (resolved_path(file) == *target_path) return file;
  }
  return std::nullopt;
}

namespace {

bool same_id(const std::optional<FileId>& a, const std::optional<FileId>& b) {
  return a && b && a->device == b->device && a->inode == b->inode;
}

// Whether a file with this device and inode lies anywhere below `folder`.
// Links are not followed: a hard link is a directory entry of its own.
bool holds_inode(const fs::path& folder, const FileId& id) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev == id.device && st.st_ino == id.inode) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> folder_containing(const fs::path& target, const std::vector<fs::path>& folders) {
  struct Folder {
    const fs::path* given;
    std::optional<FileId> id;
    fs::path resolved;
  };
  std::vector<Folder> known;
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    known.push_back(Folder{&folder, file_id(folder), resolved_path(folder)});
  }
  // The target's directory and each directory above it, the links in them
  // resolved; a link at the target's end decides where the file goes.
  const fs::path resolved = resolved_path(target);
  for (fs::path dir = resolved.parent_path();; dir = dir.parent_path()) {
    const std::optional<FileId> id = file_id(dir);
    for (const Folder& folder : known)
      if (same_id(id, folder.id) || (!folder.id && dir == folder.resolved)) return *folder.given;
    if (dir == dir.root_path() || dir.empty() || dir == dir.parent_path()) break;
  }
  // A second name of a file that lies in a folder writes into that file.
  // The folders are walked at their real places, so that a linked folder's
  // files are searched too.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    std::vector<FileId> searched;
    for (const Folder& folder : known) {
      if (!folder.id || folder.id->device != st.st_dev) continue;
      if (std::any_of(searched.begin(), searched.end(), [&](const FileId& id) { return same_id(id, folder.id); }))
        continue;
      searched.push_back(*folder.id);
      if (holds_inode(folder.resolved, FileId{st.st_dev, st.st_ino})) return *folder.given;
    }
  }
  return std::nullopt;
}

void refuse_protected_target(const fs::path& target, const std::vector<fs::path>& files) {
  if (auto file = same_file_among(target, files)) throw ProtectedFileError(target, *file);
}

void refuse_protected_target(const fs::path& target, const ProtectedPlaces& places) {
  refuse_protected_target(target, places.files);
  if (auto folder = folder_containing(target, places.folders)) throw ProtectedFolderError(target, *folder);
}

}  // namespace brelwick
