// Scratch files of the fuzz targets: a directory of the process's own in
// the temporary directory (in memory where run-fuzz.sh puts it), whole-file
// writes that abort on failure, and the client's .zst form of a log.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace brelwick::fuzz {

// TMPDIR/<prefix>-<pid>, made on first use.
inline std::filesystem::path scratch_dir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path made = std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                               (std::string(prefix) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(made);
  return made;
}

// The file holds `bytes` and nothing else; the descriptor stays open for
// `before_close` (dating the file, say).
template <class BeforeClose>
void write_file(const std::filesystem::path& path, std::string_view bytes, BeforeClose before_close) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  before_close(fd);
  ::close(fd);
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  write_file(path, bytes, [](int) {});
}

// `bytes` as one Zstandard frame, as the client compresses a log.
inline std::string compressed(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
  if (ZSTD_isError(n)) std::abort();
  out.resize(n);
  return out;
}

}  // namespace brelwick::fuzz
