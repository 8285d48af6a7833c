#include "formats/file_io.h"

#include "formats/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>

// POSIX descriptors: the C++ streams neither refuse a directory nor report
// the reason of a failed write or close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelwick {

namespace {

const char* verb(FileOperation operation) {
  switch (operation) {
    case FileOperation::access: return "access";
    case FileOperation::open: return "open";
    case FileOperation::read: return "read";
    case FileOperation::write: return "write";
    case FileOperation::close: return "close";
    case FileOperation::flush: return "flush";
    case FileOperation::set_mode: return "set the mode of";
    case FileOperation::replace: return "replace";
    case FileOperation::create_directory: return "create directory";
    case FileOperation::create_temporary: return "create a temporary file for";
  }
  return "access";
}

std::string describe(FileOperation operation, const std::filesystem::path& path, int error_number) {
  std::string message = "cannot ";
  message += verb(operation);
  message += ' ';
  message += path.string();
  message += ": ";
  message += std::strerror(error_number);
  return message;
}

// Writes every byte, resuming after short writes and signals. Returns the
// errno of the failure, 0 on success.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Everything from the descriptor's position to its end; with `max_size`,
// FileTooLargeError as soon as the content would pass it.
std::string read_to_end(int fd, const std::filesystem::path& path, std::optional<std::uint64_t> max_size) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileOperation::read, path, errno);
    }
    if (count == 0) break;
    if (max_size && content.size() + static_cast<std::size_t>(count) > *max_size)
      throw FileTooLargeError(path, *max_size);
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

std::string random_suffix() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = alphabet[pick(source)];
  return suffix;
}

// Creates a fresh file next to `target` whose name starts with a dot and
// the target's name. O_EXCL rather than mkstemp so the new file gets the
// usual 0666-minus-umask mode instead of 0600.
FileDescriptor create_temporary_beside(const std::filesystem::path& target,
                                   std::filesystem::path& temporary) {
  const std::filesystem::path directory =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string prefix = "." + target.filename().string() + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = directory / (prefix + random_suffix());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EEXIST) throw FileError(FileOperation::create_temporary, target, errno);
  }
  throw FileError(FileOperation::create_temporary, target, EEXIST);
}

}  // namespace

FileError::FileError(FileOperation operation, const std::filesystem::path& path, int error_number)
    : FileError(operation, path, error_number, describe(operation, path, error_number)) {}

FileError::FileError(FileOperation operation, const std::filesystem::path& path, int error_number,
                     const std::string& description)
    : std::runtime_error(description), operation_(operation), path_(path), error_number_(error_number) {}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string read_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw FileError(FileOperation::open, path, errno);

  // Opening a directory read-only succeeds; refuse it before reading.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw FileError(FileOperation::read, path, errno);
  if (S_ISDIR(status.st_mode)) throw FileError(FileOperation::read, path, EISDIR);

  return read_to_end(file.get(), path, std::nullopt);
}

FileTooLargeError::FileTooLargeError(const std::filesystem::path& path, std::uint64_t limit)
    : FileError(FileOperation::read, path, EFBIG,
                describe(FileOperation::read, path, EFBIG) + " (more than " + std::to_string(limit) + " bytes)"),
      limit_(limit) {}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_size) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) throw FileError(FileOperation::open, path, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw FileError(FileOperation::read, path, errno);
  if (S_ISDIR(status.st_mode)) throw FileError(FileOperation::read, path, EISDIR);
  if (!S_ISREG(status.st_mode)) throw FileError(FileOperation::read, path, EINVAL);
  if (static_cast<std::uint64_t>(status.st_size) > max_size) throw FileTooLargeError(path, max_size);

  // The size may change while it is read; the limit holds all the same.
  return read_to_end(file.get(), path, max_size);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) throw FileError(FileOperation::open, path, errno);
  if (const int error = write_all(file.get(), content); error != 0) {
    throw FileError(FileOperation::write, path, error);
  }
  // Some file systems (NFS, full disks with delayed allocation) only report
  // a failed write at close.
  if (const int error = file.close(); error != 0) throw FileError(FileOperation::close, path, error);
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary;
  FileDescriptor file = create_temporary_beside(path, temporary);

  int error = 0;
  FileOperation failed_step = FileOperation::write;
  // A replaced file keeps its permission bits; a new one gets the umask's.
  struct stat target_status {};
  if (::stat(path.c_str(), &target_status) == 0 && S_ISREG(target_status.st_mode)) {
    if (::fchmod(file.get(), target_status.st_mode & 07777) != 0) {
      error = errno;
      failed_step = FileOperation::set_mode;
    }
  }
  if (error == 0 && (error = write_all(file.get(), content)) != 0) failed_step = FileOperation::write;
  // Flushed before the rename so a crash cannot leave the new name on an
  // empty or partial file.
  if (error == 0 && ::fsync(file.get()) != 0) {
    error = errno;
    failed_step = FileOperation::flush;
  }
  if (const int close_error = file.close(); error == 0 && close_error != 0) {
    error = close_error;
    failed_step = FileOperation::close;
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    failed_step = FileOperation::replace;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw FileError(failed_step, path, error);
  }
}

}  // namespace brelwick
