// Whole-file reads and writes with descriptive failures. Files are opened,
// used and closed within one call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brelwick {

// The step of a file operation that failed.
enum class FileOperation {
  access,            // a look-up of the path (stat, resolving links)
  open,
  read,
  write,
  close,
  flush,             // the flush to disk before a replacement
  set_mode,          // giving a replacement the old file's permission bits
  replace,           // the rename over the old file
  create_directory,
  create_temporary,  // the temporary file beside the path
};

// A file-system failure: the step, the path and the system's errno. The
// front ends word it for the user; what() is a plain description for logs,
// as in "cannot open /x/y.csv: No such file or directory".
class FileError : public std::runtime_error {
 public:
  FileError(FileOperation operation, const std::filesystem::path& path, int error_number);
  FileOperation operation() const { return operation_; }
  const std::filesystem::path& path() const { return path_; }
  int error_number() const { return error_number_; }

 protected:
  FileError(FileOperation operation, const std::filesystem::path& path, int error_number,
            const std::string& description);

 private:
  FileOperation operation_;
  std::filesystem::path path_;
  int error_number_;
};

// Whether anything exists at the path (a link is followed); any failure of
// the look-up counts as nothing there.
bool path_exists(const std::filesystem::path& path);

// Reads the whole file. Raises FileError when it cannot be opened or read;
// a directory counts as a file that cannot be read.
std::string read_file(const std::filesystem::path& path);

// Raised by read_regular_file for a file beyond its size limit: a read
// refused with EFBIG, so that a caller that takes any unreadable file alike
// needs only FileError.
class FileTooLargeError : public FileError {
 public:
  FileTooLargeError(const std::filesystem::path& path, std::uint64_t limit);
  // The limit in bytes.
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

// Reads the whole file when it is a regular file of at most `max_size`
// bytes. It is opened without blocking, so a FIFO never stalls the caller.
// Raises FileError when it cannot be opened or read or is no regular file
// (EINVAL; EISDIR for a directory), FileTooLargeError when it holds more.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_size);

// Creates or empties the file and writes `content` into it. Raises FileError
// on any failure, the close included; what was written before a failure
// stays in the file.
void write_file(const std::filesystem::path& path, std::string_view content);

// Replaces the file as one step: the content goes to a temporary file in the
// same directory, is flushed to disk and then renamed over `path`. A failure
// leaves the old file as it was and removes the temporary file.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace brelwick
