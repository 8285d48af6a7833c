#include "formats/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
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
  std::string content("line\r\nnul\0byte\n", 15);
  content += "\xEF\xBB\xBF 价格";
  content.append(200000, 'x');  // longer than one read buffer
  return content;
}

// Runs `action`, expects a FileError with `error_number` whose message names
// the path and the system's reason.
template <typename Action>
void expect_file_error(Action action, const fs::path& path, int error_number) {
  try {
    action();
    ADD_FAILURE() << "no FileError for " << path;
  } catch (const FileError& error) {
    EXPECT_EQ(error.error_number(), error_number) << error.what();
    const std::string message = error.what();
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(error_number)), std::string::npos) << message;
  }
}

TEST(FileError, MessageNamesActionPathAndReason) {
  EXPECT_STREQ(FileError("open", "/x/y.csv", ENOENT).what(),
               "cannot open /x/y.csv: No such file or directory");
  const FileError plain("/x/y.csv", ENOSPC);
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
  struct Case {
    fs::path path;
    int error_number;
    const char* catches;
  };
  const Case cases[] = {
      {dir / "missing.json", ENOENT, "missing file read as empty"},
      {dir / "folder", EISDIR, "a directory read as an empty file"},
      {dir / "file" / "below", ENOTDIR, "a path through a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    expect_file_error([&] { read_file(c.path); }, c.path, c.error_number);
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
  struct Case {
    fs::path path;
    int error_number;
    const char* catches;
  };
  const Case cases[] = {
      {"/dev/full", ENOSPC, "a failed write() ignored"},
      {dir / "no-such-dir" / "report.csv", ENOENT, "parent directories created"},
      {dir / "file" / "report.csv", ENOTDIR, "a path through a regular file"},
      {dir / "folder", EISDIR, "a directory at the target path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    if (c.path == "/dev/full" && !fs::exists(c.path)) continue;
    expect_file_error([&] { write_file(c.path, "some content"); }, c.path, c.error_number);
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
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  write_file_atomically("prices.json", "{}");
  fs::current_path(previous);
  EXPECT_EQ(test::snapshot_tree(dir.path()),
            (std::map<std::string, std::string>{{"prices.json", "{}"}}));
}

TEST(WriteFileAtomically, FileModes) {
  TempDir dir;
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
  struct Case {
    fs::path path;
    int error_number;
    const char* catches;
  };
  const Case cases[] = {
      {dir / "prices.json", EISDIR, "temporary file left behind after a failed rename"},
      {dir / "no-such-dir" / "prices.json", ENOENT, "parent directories created"},
      {dir / "file" / "prices.json", ENOTDIR, "a path through a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    const auto before = test::snapshot_tree(dir.path());
    expect_file_error([&] { write_file_atomically(c.path, "{}"); }, c.path, c.error_number);
    EXPECT_EQ(test::snapshot_tree(dir.path()), before);
  }
}

}  // namespace
}  // namespace brelwick
