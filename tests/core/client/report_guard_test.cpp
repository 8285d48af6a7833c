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

// An index that the data home holds as a link to a file elsewhere: the
// client writes the companions beside the real file, so every companion is
// protected beside the link and beside the real file, and the real file's
// folder is protected as the data home is.
TEST(ProtectedPlaces, AnIndexLinkedFromElsewhere) {
  test::ScopedEnv no_sqlite_home("CODEX_SQLITE_HOME", std::nullopt);
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path real = dir / "elsewhere";
  fs::create_directories(home);
  fs::create_directories(real);
  test::make_database(real / "state_5.sqlite", std::string(test::threads_table_sql()));
  fs::create_symlink(real / "state_5.sqlite", home / "state_5.sqlite");
  const ProtectedPlaces places = protected_places(home, fs::path());
  for (const fs::path& index : {home / "state_5.sqlite", real / "state_5.sqlite"}) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const fs::path companion = fs::path(index.string() + suffix);
      SCOPED_TRACE(companion);
      EXPECT_TRUE(same_file_among(companion, places.files).has_value());
    }
  }
  EXPECT_EQ(folder_containing(real / "report.csv", places.folders), std::optional<fs::path>(real));
  EXPECT_THROW(refuse_protected_target(real / "report.csv", places), ProtectedFolderError);
  EXPECT_FALSE(folder_containing(dir / "report.csv", places.folders).has_value());
}

}  // namespace
}  // namespace brelwick
