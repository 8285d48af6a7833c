/*
 * Exercises whole-file reading and writing on real files in a temporary directory, comparing
 * contents byte for byte. Files are set up and inspected through the fixture's own helpers, so a
 * fault in the reader cannot hide a matching one in the writer. The failure tests list FailureCase
 * rows and hand a lambda for each to expect_file_error, which runs it and examines the exception.
 * The atomic-write tests compare snapshots of the directory tree, where a stray temporary file
 * shows up as an extra entry.
 */
#include "formats/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "fixture.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Content that a text-mode stream or a C-string API would damage.
std::string awkward_content() {
  // The explicit length 15 is needed: built from the bare literal, the string would stop at the
  // NUL and hold only the 9 bytes before it.
  std::string content("line\r\nnul\0byte\n", 15);
  content += "\xEF\xBB\xBF 价格";
  content.append(200000, 'x');  // longer than one read buffer
  return content;
}

// A failing call's path, the step expected to fail, and its errno.
struct FailureCase {
  fs::path path;
  FileOperation operation;
  int error_number;
  const char* catches;
};

// Runs `action`, expects a FileError for `operation` on `path` with
// `error_number`, whose description names the path and the system's reason.
template <typename Action>
void expect_file_error(Action action, FileOperation operation, const fs::path& path, int error_number) {
  try {
    action();
    // ADD_FAILURE and the EXPECT checks below are non-fatal, so a caller's loop goes on to its
    // remaining rows. An exception of another type is not caught here; it reaches the test
    // framework and ends the test.
    ADD_FAILURE() << "no FileError for " << path;
  } catch (const FileError& error) {
    EXPECT_EQ(error.operation(), operation) << error.what();
    EXPECT_EQ(error.path(), path) << error.what();
    EXPECT_EQ(error.error_number(), error_number) << error.what();
    const std::string message = error.what();
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(error_number)), std::string::npos) << message;
  }
}

TEST(FileError, MessageNamesActionPathAndReason) {
  EXPECT_STREQ(FileError(FileOperation::open, "/x/y.csv", ENOENT).what(),
               "cannot open /x/y.csv: No such file or directory");
  const FileError plain(FileOperation::access, "/x/y.csv", ENOSPC);
  EXPECT_EQ(plain.error_number(), ENOSPC);
  EXPECT_NE(std::string(plain.what()).find("/x/y.csv: No space left on device"),
            std::string::npos);
}

TEST(ReadFile, ReturnsEveryByteUnchanged) {
  TempDir dir;
  test::write_text(dir / "data.bin", awkward_content());
  test::write_text(dir / "empty", "");
  EXPECT_EQ(read_file(dir / "data.bin"), awkward_content());
  EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(ReadFile, FailuresNameThePathAndReason) {
  TempDir dir;
  test::write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // On POSIX systems a directory can be opened for reading and only the read gives EISDIR, so that
  // row expects the read step while the other two already fail at open.
  const FailureCase cases[] = {
      {dir / "missing.json", FileOperation::open, ENOENT, "missing file read as empty"},
      {dir / "folder", FileOperation::read, EISDIR, "a directory read as an empty file"},
      {dir / "file" / "below", FileOperation::open, ENOTDIR, "a path through a regular file"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.catches);
    expect_file_error([&] { read_file(c.path); }, c.operation, c.path, c.error_number);
  }
}

TEST(ReadRegularFile, RefusalsCarryTheStepPathAndReason) {
  TempDir dir;
  test::write_text(dir / "small", "12345");
  test::write_text(dir / "large", "123456");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The limit passed below is 5 and is inclusive: "123456" has 6 bytes and fails with EFBIG, while
  // "12345" has exactly 5 and is returned whole. Nothing writes to the FIFO, so a plain blocking
  // open of it would hang the test instead of failing it.
  const FailureCase cases[] = {
      {dir / "missing", FileOperation::open, ENOENT, "a missing file read as empty"},
      {dir / "folder", FileOperation::read, EISDIR, "a directory read as an empty file"},
      {dir / "fifo", FileOperation::read, EINVAL, "a FIFO waited on or read"},
      {dir / "large", FileOperation::read, EFBIG, "a file one byte over the limit read whole"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.catches);
    expect_file_error([&] { read_regular_file(c.path, 5); }, c.operation, c.path, c.error_number);
  }
  EXPECT_EQ(read_regular_file(dir / "small", 5), "12345");
}

TEST(ReadRegularFile, TooLargeCarriesTheLimitAndIsAFileError) {
  TempDir dir;
  test::write_text(dir / "large", std::string(70000, 'x'));  // more than one read buffer
  // 69999 is one byte less than the file holds, so the excess shows only after more than one read
  // buffer. 0 is a real limit that refuses this content, not a way to say "no limit".
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{69999}}) {
    SCOPED_TRACE(limit);
    try {
      read_regular_file(dir / "large", limit);
      ADD_FAILURE() << "no FileTooLargeError";
    } catch (const FileTooLargeError& error) {
      EXPECT_EQ(error.limit(), limit);
      EXPECT_EQ(error.path(), dir / "large");
      // Binding to the base reference compiles only while FileTooLargeError derives from
      // FileError, which lets handlers of the general error catch this one too.
      const FileError& as_file_error = error;
      EXPECT_EQ(as_file_error.error_number(), EFBIG);
    }
  }
}

TEST(WriteFile, CreatesAndTruncates) {
  TempDir dir;
  write_file(dir / "new.csv", awkward_content());
  EXPECT_EQ(test::read_text(dir / "new.csv"), awkward_content());

  test::write_text(dir / "old.csv", "a much longer old content than the new one");
  write_file(dir / "old.csv", "short");
  EXPECT_EQ(test::read_text(dir / "old.csv"), "short");  // no old tail left behind

  write_file(dir / "old.csv", "");
  EXPECT_EQ(test::read_text(dir / "old.csv"), "");
}

TEST(WriteFile, FailuresNameThePathAndReason) {
  TempDir dir;
  test::write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // /dev/full opens normally and reports ENOSPC on write, which reaches the write step without
  // filling a disk. A directory as the target fails at open here, unlike in the read tests,
  // because it cannot be opened for writing.
  const FailureCase cases[] = {
      {"/dev/full", FileOperation::write, ENOSPC, "a failed write() ignored"},
      {dir / "no-such-dir" / "report.csv", FileOperation::open, ENOENT, "parent directories created"},
      {dir / "file" / "report.csv", FileOperation::open, ENOTDIR, "a path through a regular file"},
      {dir / "folder", FileOperation::open, EISDIR, "a directory at the target path"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.catches);
    if (c.path == "/dev/full" && !fs::exists(c.path)) continue;
    expect_file_error([&] { write_file(c.path, "some content"); }, c.operation, c.path, c.error_number);
  }
}

TEST(WriteFileAtomically, ReplacesOrCreatesLeavingNoTemporaryFile) {
  TempDir dir;
  test::write_text(dir / "prices.json", "old content that is longer");
  write_file_atomically(dir / "prices.json", awkward_content());
  write_file_atomically(dir / "new.json", "{}");
  EXPECT_EQ(test::snapshot_tree(dir.path()),
            (std::map<std::string, std::string>{{"new.json", "{}"},
                                                {"prices.json", awkward_content()}}));
}

TEST(WriteFileAtomically, RelativePathInTheWorkingDirectory) {
  TempDir dir;
  // The working directory belongs to the whole process, so it is put back before the check. A bare
  // file name has an empty parent path, so the directory for the temporary file cannot simply be
  // taken from it.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  write_file_atomically("prices.json", "{}");
  fs::current_path(previous);
  EXPECT_EQ(test::snapshot_tree(dir.path()),
            (std::map<std::string, std::string>{{"prices.json", "{}"}}));
}

TEST(WriteFileAtomically, FileModes) {
  TempDir dir;
  // Under umask 022 a file created with mode 0666 ends up as 0644, so the expected mode does not
  // depend on the environment the test runs in.
  const mode_t previous_umask = ::umask(022);
  write_file_atomically(dir / "new.json", "{}");
  test::write_text(dir / "private.json", "old");
  fs::permissions(dir / "private.json", fs::perms::owner_read | fs::perms::owner_write);
  write_file_atomically(dir / "private.json", "new");
  ::umask(previous_umask);

  // A temporary file made with mkstemp is 0600; a new file should get the
  // mode any other new file gets, and a replaced one should keep its own.
  EXPECT_EQ(fs::status(dir / "new.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  // Neither mode check is enough alone: keeping mkstemp's 0600 would pass this one and fail the
  // one above, while giving 0644 to both files would do the reverse.
  EXPECT_EQ(fs::status(dir / "private.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::read_text(dir / "private.json"), "new");
}

TEST(WriteFileAtomically, FailureLeavesTheDirectoryAsItWas) {
  TempDir dir;
  test::write_text(dir / "file", "x");
  // A directory where the file should go: the temporary file is written
  // fine and only the final rename fails.
  test::write_text(dir / "prices.json" / "inside", "kept");
  const FailureCase cases[] = {
      {dir / "prices.json", FileOperation::replace, EISDIR, "temporary file left behind after a failed rename"},
      {dir / "no-such-dir" / "prices.json", FileOperation::create_temporary, ENOENT, "parent directories created"},
      {dir / "file" / "prices.json", FileOperation::create_temporary, ENOTDIR, "a path through a regular file"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.catches);
    // Taken afresh for each row, so the comparison covers that one call, file contents included.
    const auto before = test::snapshot_tree(dir.path());
    expect_file_error([&] { write_file_atomically(c.path, "{}"); }, c.operation, c.path, c.error_number);
    EXPECT_EQ(test::snapshot_tree(dir.path()), before);
  }
}

}  // namespace
}  // namespace brelwick
