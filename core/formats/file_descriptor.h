// The one owner of a POSIX file descriptor in the core: closed on every path
// out of a scope. POSIX descriptors rather than C++ streams where a reader
// must refuse a FIFO without blocking or a writer must see the reason of a
// failed write or close.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brelwick {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;

  int get() const { return fd_; }

  // The errno of a failed close, 0 after a good one, for writers that must
  // check it. The descriptor is gone either way (Linux frees it even when
  // close fails).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Opens a file for reading that must be a regular one: without waiting for
// a writer on a FIFO, without becoming a terminal's controlling file. None
// (get() < 0) when it cannot be opened or is something else (a FIFO, a
// device, a directory). With `size`, the file's size (0 for none).
inline FileDescriptor open_regular(const char* path, std::uint64_t* size = nullptr) {
  if (size != nullptr) *size = 0;
  FileDescriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileDescriptor(-1);
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace brelwick
