// The same-file rule of the report-path guard, on a small tree of files,
// links and hard links.
#include "client/report_guard.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

TEST(SameFileAmong, FindsTheProtectedFileWhateverTheWayThere) {
  TempDir dir;
  write_text(dir / "home" / "index", "db");
  write_text(dir / "other", "x");
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "home" / "index", dir / "out" / "link");
  fs::create_symlink("../home", dir / "out" / "home-link");
  fs::create_hard_link(dir / "home" / "index", dir / "out" / "hard");
  fs::create_symlink(dir / "home" / "index-wal", dir / "out" / "dangling");
  fs::create_symlink(dir / "out" / "dangling", dir / "out" / "chain");
  const std::vector<fs::path> files = {dir / "home" / "index", dir / "home" / "index-wal"};

  const struct {
    const char* why;
    fs::path target;
    std::optional<fs::path> expected;
  } cases[] = {
      {"the file itself", dir / "home" / "index", files[0]},
      {"a link to it", dir / "out" / "link", files[0]},
      {"a hard link to it", dir / "out" / "hard", files[0]},
      {"through a linked directory", dir / "out" / "home-link" / "index", files[0]},
      {"through ..", dir / "out" / ".." / "home" / "index", files[0]},
      {"a -wal that does not exist yet", dir / "home" / "index-wal", files[1]},
      {"a dangling link to that -wal", dir / "out" / "dangling", files[1]},
      {"a chain of links ending there", dir / "out" / "chain", files[1]},
      {"another existing file", dir / "other", std::nullopt},
      {"a new file beside them", dir / "home" / "index.csv", std::nullopt},
      {"a new file elsewhere", dir / "out" / "report.csv", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(same_file_among(c.target, files), c.expected);
  }
}

TEST(SameFileAmong, RefusalCarriesBothPaths) {
  TempDir dir;
  write_text(dir / "prices.json", "{}");
  try {
    refuse_protected_target(dir / "." / "prices.json", {dir / "prices.json"});
    FAIL() << "no refusal";
  } catch (const ProtectedFileError& e) {
    EXPECT_EQ(e.target(), dir / "." / "prices.json");
    EXPECT_EQ(e.protected_file(), dir / "prices.json");
  }
}

}  // namespace
}  // namespace brelwick
