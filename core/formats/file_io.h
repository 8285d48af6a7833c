// Whole-file reads and writes with descriptive failures. Files are opened,
// used and closed within one call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brelwick {

// A file-system failure: the message names the path and the system's reason,
// as in "cannot open /x/y.csv: No such file or directory".
class FileError : public std::runtime_error {
 public:
  FileError(const std::filesystem::path& path, int error_number);
  // `action` is the verb of the step that failed: "open", "write", ...
  FileError(std::string_view action, const std::filesystem::path& path, int error_number);
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

// Whether anything exists at the path (a link is followed); any failure of
// the look-up counts as nothing there.
bool path_exists(const std::filesystem::path& path);

// Reads the whole file. Raises FileError when it cannot be opened or read;
// a directory counts as a file that cannot be read.
std::string read_file(const std::filesystem::path& path);

// Raised by read_regular_file for a file beyond its size limit.
class FileTooLargeError : public std::runtime_error {
 public:
  FileTooLargeError(const std::filesystem::path& path, std::uint64_t max_size);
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
