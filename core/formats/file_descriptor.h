// The one owner of a POSIX file descriptor in the core: closed on every path
// out of a scope. POSIX descriptors rather than C++ streams where a reader
// must refuse a FIFO without blocking or a writer must see the reason of a
// failed write or close.
#pragma once

#include <unistd.h>

#include <cerrno>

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

}  // namespace brelwick
