// The report-path guard against what a write would really touch.
//
// Input: a small program that builds a tree of files, directories and
// symbolic links (relative and absolute, dangling ones included) and hard
// links in a scratch directory, marks some paths as protected and names a
// target path through it ("..", "." and doubled slashes included). Then the
// guard's verdict is compared with the truth: the target is opened for
// writing (creating it, following links, as a report would) and its inode
// compared with every protected path's. The guard must refuse every target
// that lands on a protected file, and name one that it lands on. The input
// also names up to two protected folders: the guard must refuse exactly
// the targets whose file, under any of its names, lies in one of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/report_guard.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path made = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                    ("fuzz-guard-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return fs::canonical(made);
  }();
  return dir;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  unsigned next() { return at_ < size_ ? data_[at_++] : 0u; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

const char* const NAMES[] = {"a", "b", "c", "d", "state_5.sqlite", "state_5.sqlite-wal", "x.jsonl", "x.jsonl.zst"};

// A relative path of one to three names below the scratch directory,
// sometimes with "." or "..", which the scratch root can never be left by:
// a ".." is only taken below the first name.
std::string relative_path(Input& in) {
  std::string path;
  const unsigned parts = 1 + in.next() % 3;
  unsigned depth = 0;
  for (unsigned i = 0; i < parts; ++i) {
    const unsigned pick = in.next() % 11;
    std::string piece;
    if (pick < 8) {
      piece = NAMES[pick];
      ++depth;
    } else if (pick == 8) {
      piece = ".";
    } else if (pick == 9 && depth > 1) {
      piece = "..";
      --depth;
    } else {
      piece = NAMES[in.next() % 8];
      ++depth;
      if (!path.empty()) path += '/';  // a doubled slash
    }
    if (!path.empty()) path += '/';
    path += piece;
  }
  if (depth == 0) path += "/a";
  return path;
}

fs::path full(const std::string& relative) { return scratch() / relative; }

std::string real_path(const fs::path& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Whether a directory entry for this file lies in one of the folders: every
// name of the file in the scratch tree (links not followed), its directory
// resolved and compared with each existing folder's.
bool lies_in_a_folder(const struct stat& file, const std::vector<fs::path>& folders) {
  std::vector<std::string> roots;
  for (const fs::path& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) roots.push_back(real_path(folder));
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(scratch(), ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    const std::string dir = real_path(it->path().parent_path());
    for (const std::string& root : roots)
      if (!root.empty() && (dir == root || dir.starts_with(root + "/"))) return true;
  }
  return false;
}

// Whether the path's parent lies inside the scratch directory once every
// link is resolved, so that a write there stays inside it.
bool stays_inside(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.parent_path().c_str(), resolved) == nullptr) return false;
  const std::string text = resolved;
  const std::string root = scratch().string();
  return text == root || text.starts_with(root + "/");
}

void build(Input& in) {
  const unsigned steps = in.next() % 12;
  for (unsigned i = 0; i < steps && !in.empty(); ++i) {
    const unsigned op = in.next() % 5;
    const fs::path path = full(relative_path(in));
    std::error_code ec;
    switch (op) {
      case 0:
        fs::create_directories(path, ec);
        break;
      case 1:
        if (stays_inside(path)) {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
          if (fd >= 0) ::close(fd);
        }
        break;
      case 2:  // a relative link, resolved against its own directory
        fs::create_symlink(relative_path(in), path, ec);
        break;
      case 3:  // an absolute link into the scratch directory
        fs::create_symlink(full(relative_path(in)), path, ec);
        break;
      case 4:
        fs::create_hard_link(full(relative_path(in)), path, ec);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  fs::create_directories(scratch());
  Input in(data, size);
  build(in);

  std::vector<fs::path> protected_files;
  const unsigned count = 1 + in.next() % 4;
  for (unsigned i = 0; i < count; ++i) protected_files.push_back(full(relative_path(in)));
  const fs::path target = full(relative_path(in));
  // Absolute links are built into the scratch directory only, but a
  // relative one may still climb out of it; such a target is not written.
  if (!stays_inside(target)) return 0;

  std::vector<fs::path> folders;
  const unsigned folder_count = in.next() % 3;
  for (unsigned i = 0; i < folder_count; ++i) folders.push_back(full(relative_path(in)));

  const auto verdict = brelwick::same_file_among(target, protected_files);
  const auto folder_verdict = brelwick::folder_containing(target, folders);

  // What a report's write would touch.
  struct stat written {};
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return 0;  // the write would fail: no file is harmed either way
  const bool opened = ::fstat(fd, &written) == 0;
  ::close(fd);
  if (!opened || !S_ISREG(written.st_mode)) return 0;

  if (lies_in_a_folder(written, folders) != folder_verdict.has_value()) {
    std::fprintf(stderr, "target %s: guard said %s, but the file %s in a protected folder\n", target.c_str(),
                 folder_verdict ? folder_verdict->c_str() : "no folder", folder_verdict ? "is not" : "is");
    std::abort();
  }

  bool lands_on_protected = false;
  for (const fs::path& file : protected_files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && st.st_dev == written.st_dev && st.st_ino == written.st_ino) {
      lands_on_protected = true;
      if (verdict && *verdict == file) return 0;
    }
  }
  if (lands_on_protected) {
    std::fprintf(stderr, "target %s lands on a protected file, guard said %s\n", target.c_str(),
                 verdict ? verdict->c_str() : "nothing");
    std::abort();
  }
  if (verdict) {
    std::fprintf(stderr, "target %s refused as %s, but writes elsewhere\n", target.c_str(), verdict->c_str());
    std::abort();
  }
  return 0;
}
