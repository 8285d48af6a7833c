// Where the data home and the program's own directory are.
#include "client/data_home.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "client/index_location.h"
#include "client/user_home.h"

#include "fixture.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::make_database;
using test::ScopedEnv;
using test::snapshot_tree;
using test::TempDir;
using test::write_text;

TEST(FindCodexHome, EnvironmentThenHome) {
  {
    ScopedEnv codex("CODEX_HOME", "/data/codex");
    EXPECT_EQ(find_codex_home(), fs::path("/data/codex"));
  }
  {
    ScopedEnv codex("CODEX_HOME", " rel/dir ");  // taken as is: not trimmed, not made absolute
    EXPECT_EQ(find_codex_home(), fs::path(" rel/dir "));
  }
  for (std::optional<std::string> unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv codex("CODEX_HOME", unset);
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(find_codex_home(), fs::path("/home/tester/.codex"));
  }
}

// One rule for the user's home everywhere: HOME when set and not empty,
// else the account's home; never the working directory.
TEST(UserHome, EmptyHomeIsUnsetEverywhere) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const fs::path account(pw->pw_dir);
  ScopedEnv codex("CODEX_HOME", std::nullopt);
  ScopedEnv sqlite_home("CODEX_SQLITE_HOME", std::nullopt);
  for (std::optional<std::string> home : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv variable("HOME", home);
    EXPECT_EQ(user_home(), account);
    EXPECT_EQ(find_codex_home(), account / ".codex");
    EXPECT_EQ(LookupEnvironment::from_process().user_home, account);
  }
  ScopedEnv variable("HOME", "/home/tester");
  EXPECT_EQ(user_home(), fs::path("/home/tester"));
  EXPECT_EQ(LookupEnvironment::from_process().user_home, fs::path("/home/tester"));
}

TEST(AppDir, IsTheDirectoryOfThisTestBinary) {
  const fs::path dir = executable_dir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(fs::exists(dir / "core_tests"));
}

}  // namespace
}  // namespace brelwick
