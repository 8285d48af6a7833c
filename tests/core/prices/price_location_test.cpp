/*
 * Checks where the price file lives and how its directory comes into being. choose_price_dir gets
 * the environment through a callback and the executable's directory as an argument, so the table
 * cases run without touching the real environment. prepare_price_dir is then run on temporary
 * directories, before save_prices, which does not create a missing directory itself.
 */
#include "prices/price_location.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>

#include "fixture.h"
#include "formats/file_io.h"
#include "prices/price_file.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

struct DirCase {
  const char* name;
  PriceDirChoice choice;
  // A name missing from the map stands for an unset variable, and an empty string for one that is
  // set but empty.
  std::map<std::string, std::string> env;
  const char* expected;
};

const fs::path EXE_DIR = "/opt/brelwick/bin";

// XDG_CONFIG_HOME is used only when it is an absolute path; empty or relative values fall through
// to HOME, where .config is added. A trailing slash does no harm: "/cfg dir/" gives "/cfg
// dir/brelwick".
const DirCase DIR_CASES[] = {
    {"BesideTheExecutableIgnoresTheEnvironment", PriceDirChoice::beside_executable,
     {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/ann"}}, "/opt/brelwick/bin"},
    {"ConfigHomeWins", PriceDirChoice::user_config,
     {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/ann"}}, "/cfg/brelwick"},
    {"ConfigHomeUnsetUsesHome", PriceDirChoice::user_config, {{"HOME", "/home/ann"}},
     "/home/ann/.config/brelwick"},
    {"EmptyConfigHomeUsesHome", PriceDirChoice::user_config,
     {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ann"}}, "/home/ann/.config/brelwick"},
    {"RelativeConfigHomeIsIgnored", PriceDirChoice::user_config,
     {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/ann"}}, "/home/ann/.config/brelwick"},
    {"PathsAreTakenAsGiven", PriceDirChoice::user_config,
     {{"XDG_CONFIG_HOME", "/cfg dir/"}, {"HOME", "/home/ann"}}, "/cfg dir/brelwick"},
};

// Googletest finds this by argument-dependent lookup and prints the case by name instead of as raw
// bytes.
void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

class PriceDir : public testing::TestWithParam<DirCase> {};

TEST_P(PriceDir, FollowsTheChoiceAndTheEnvironment) {
  const DirCase& c = GetParam();
  const EnvReader env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = c.env.find(std::string(name));
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(choose_price_dir(c.choice, env, EXE_DIR), fs::path(c.expected));
}

// Googletest accepts only letters, digits and underscores in these names and needs them unique,
// which binds the name field of each case.
INSTANTIATE_TEST_SUITE_P(Cases, PriceDir, testing::ValuesIn(DIR_CASES),
                         [](const testing::TestParamInfo<DirCase>& c) { return std::string(c.param.name); });

TEST(PriceDirWithoutHome, FallsBackToTheAccountsHomeDirectory) {
  // HOME is set but empty and everything else is unset, so only the account database can supply a
  // home directory.
  const EnvReader no_home = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return std::string();
    return std::nullopt;
  };
  const fs::path dir = choose_price_dir(PriceDirChoice::user_config, no_home, EXE_DIR);
  // The expected path depends on the account running the test. Without an entry, or with an empty
  // home field, the executable's directory is the last resort.
  const passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    EXPECT_EQ(dir, fs::path(pw->pw_dir) / ".config" / "brelwick");
  else
    EXPECT_EQ(dir, EXE_DIR);
}

TEST(PreparePriceDir, CreatesTheUsersDirectoryWithItsParents) {
  TempDir tmp;
  const fs::path dir = tmp / "home" / ".config" / "brelwick";
  prepare_price_dir(PriceDirChoice::user_config, dir);
  EXPECT_TRUE(fs::is_directory(dir));
  // Again on the existing directory, with a price file in it: nothing changes.
  write_text(dir / "prices.json", "{\"m\": 1.0}");
  prepare_price_dir(PriceDirChoice::user_config, dir);
  EXPECT_EQ(test::read_text(dir / "prices.json"), "{\"m\": 1.0}");
}

TEST(PreparePriceDir, CreatesNothingBesideTheExecutable) {
  TempDir tmp;
  const fs::path dir = tmp / "gone";
  prepare_price_dir(PriceDirChoice::beside_executable, dir);
  EXPECT_FALSE(fs::exists(dir));
  // The save then fails as it always has for a missing directory.
  EXPECT_THROW(save_prices(DEFAULT_PRICES, dir), FileError);
}

TEST(PreparePriceDir, AFileInTheWayFailsWithTheDirectoryNamed) {
  TempDir tmp;
  write_text(tmp / ".config", "not a directory\n");
  const fs::path dir = tmp / ".config" / "brelwick";
  try {
    prepare_price_dir(PriceDirChoice::user_config, dir);
    FAIL() << "no failure";
  } catch (const FileError& e) {
    // A regular file stands where the parent directory should be, so creation fails with ENOTDIR.
    // The message names the full directory asked for, not the file that blocks it.
    EXPECT_EQ(std::string(e.what()), "cannot create directory " + dir.string() + ": Not a directory");
  }
  EXPECT_EQ(test::read_text(tmp / ".config"), "not a directory\n");
}

}  // namespace
}  // namespace brelwick
