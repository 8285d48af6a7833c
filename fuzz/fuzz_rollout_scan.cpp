// The backward rollout scan against the forward reading of the same bytes.
//
// Input: the first byte picks the chunk size (1..128 bytes, or the default
// chunk when its top bit is set), the rest is the log's content. The scan
// reads a real file, so the bytes go into an in-memory file that is reached
// through its /proc/self/fd path; nothing touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/rollout_scan.h"
#include "client/rollout_scan_internal.h"

namespace {

int memory_file() {
  static const int fd = [] {
    const int created = ::memfd_create("rollout", MFD_CLOEXEC);
    if (created < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return created;
  }();
  return fd;
}

void replace_content(int fd, std::string_view content) {
  if (::ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done,
                               static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

std::string describe(const std::optional<brelwick::UsageDetail>& usage) {
  if (!usage) return "none";
  return std::to_string(usage->input) + "/" + std::to_string(usage->cached_input) + "/" +
         std::to_string(usage->output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk =
      (data[0] & 0x80) != 0 ? brelwick::ROLLOUT_CHUNK_SIZE : 1 + (data[0] & 0x7F);
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int fd = memory_file();
  replace_content(fd, content);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  const auto expected = brelwick::last_usage_forward(content);
  const auto backward = brelwick::last_usage_from_rollout(path, chunk);
  if (backward != expected) {
    std::fprintf(stderr, "chunk %zu: backward scan gave %s, forward reading %s\n", chunk,
                 describe(backward).c_str(), describe(expected).c_str());
    std::abort();
  }
  return 0;
}
