#include "client_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "compressed_rollout.h"
#include "data_sources.h"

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

ProtectedFileError::ProtectedFileError(const fs::path& target, const fs::path& protected_file)
    : std::runtime_error("拒绝写入 " + target.string() + ":它与 " + protected_file.string() +
                         " 是同一个文件,不能覆盖 Codex 的数据或价格文件") {}

std::vector<fs::path> protected_files(const fs::path& codex_home, const fs::path& price_dir) {
  return protected_files(session_index_path(codex_home), load_rollout_paths(codex_home), price_dir);
}

std::vector<fs::path> protected_files(const fs::path& index,
                                      const std::vector<std::optional<std::string>>& rollout_paths,
                                      const fs::path& price_dir) {
  std::vector<fs::path> files;
  files.push_back(index);
  // SQLite keeps the companions beside the index's real file, which a link
  // to it may not be next to.
  for (const fs::path& base : {index, resolved_path(index)}) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      fs::path companion = base;
      companion += suffix;
      files.push_back(std::move(companion));
    }
  }
  if (!price_dir.empty()) files.push_back(price_dir / PRICE_FILE_NAME);
  for (const auto& rollout_path : rollout_paths) {
    const auto path = _normalize_windows_path(rollout_path);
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

void refuse_protected_target(const fs::path& target, const std::vector<fs::path>& files) {
  if (auto file = same_file_among(target, files)) throw ProtectedFileError(target, *file);
}

}  // namespace brelwick
