/*
 * Checks where the lookup finds state_5.sqlite: sqlite_home in config.toml comes first, then
 * CODEX_SQLITE_HOME, then the data home and last its sqlite/ directory. A table of cases drives
 * locate_session_index with an environment built by hand, and the tests after it cover config
 * files that cannot be used and the lookup's default environment, taken from the process. The last
 * fixture repeats the order through session_index_path, read_usage and load_rollout_paths, so that
 * these cannot drift apart. It changes the process environment and the files between calls, and
 * each call has to see the new state.
 */
#include "client/index_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "client/data_home.h"
#include "client/session_index.h"
#include "counting/usage_read.h"
#include "fixture.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::make_database;
using test::ScopedEnv;
using test::snapshot_tree;
using test::TempDir;
using test::write_text;

// The single row is what expect_read looks for later: exactly one session, with tokens_used 42.
// Its rollout_path is NULL, so the row names no log.
constexpr std::string_view ONE_THREAD =
    "CREATE TABLE threads (id TEXT, rollout_path TEXT, cwd TEXT, model TEXT, model_provider TEXT, "
    "tokens_used INTEGER, created_at INTEGER);\n"
    "INSERT INTO threads VALUES ('s1', NULL, '/w', 'gpt-5.5', 'openai', 42, 1);\n";

using Source = IndexLocation::Source;

// A data home `home/` beside a few directories that an index may live in.
// Paths in a case are written relative to the temporary directory; the
// lookup's environment is the case's own, never the process's.
struct LookupCase {
  const char* why;
  std::vector<const char*> indexes;             // where a state_5.sqlite is put
  // No value writes no file, while an empty string writes an empty config.toml; the table has a
  // case for each.
  std::optional<std::string> config;            // home/config.toml
  // No value leaves the environment's member as constructed, while an empty or blank string is
  // passed on and has to count as unset.
  std::optional<std::string> variable;          // CODEX_SQLITE_HOME
  // Compared even when nothing is found, since the lookup still names the place where the index
  // should have been.
  const char* expected;                         // the path looked up
  Source source;
  bool found;
};

// Cases about precedence put an index in more than one place, so a wrong order gives another path
// instead of a missing one. In the folding case './x/../../other/.' starts from home/: x/..
// cancels out, the second .. leaves home/, and other/ beside it remains.
const LookupCase LOOKUP_CASES[] = {
    {"nothing set: the data home", {"home", "home/sqlite"}, std::nullopt, std::nullopt,
     "home/state_5.sqlite", Source::data_home, true},
    {"nothing set, no index in the data home: the desktop builds' sqlite/", {"home/sqlite"}, std::nullopt,
     std::nullopt, "home/sqlite/state_5.sqlite", Source::sqlite_subdir, true},
    {"nothing set and nothing anywhere: the message names the data home's file", {}, std::nullopt,
     std::nullopt, "home/state_5.sqlite", Source::data_home, false},
    {"the variable names a directory", {"home", "db"}, std::nullopt, "{dir}/db", "db/state_5.sqlite",
     Source::environment, true},
    {"the variable is trimmed", {"db"}, std::nullopt, " \t{dir}/db\n", "db/state_5.sqlite", Source::environment,
     true},
    {"a relative variable is taken from the working directory", {"cwd/rel"}, std::nullopt, "rel",
     "cwd/rel/state_5.sqlite", Source::environment, true},
    {"a blank variable counts as unset", {"home"}, std::nullopt, " ", "home/state_5.sqlite", Source::data_home,
     true},
    {"an empty variable counts as unset, so sqlite/ is still tried", {"home/sqlite"}, std::nullopt, "",
     "home/sqlite/state_5.sqlite", Source::sqlite_subdir, true},
    {"a set variable is the only place looked at", {"home", "home/sqlite"}, std::nullopt, "{dir}/empty",
     "empty/state_5.sqlite", Source::environment, false},
    {"config.toml comes before the variable", {"db", "conf"}, "sqlite_home = \"{dir}/conf\"\n", "{dir}/db",
     "conf/state_5.sqlite", Source::config_file, true},
    {"a relative sqlite_home is taken from the data home", {"home/rel"}, "sqlite_home = \"rel\"", std::nullopt,
     "home/rel/state_5.sqlite", Source::config_file, true},
    {". and .. are folded", {"other"}, "model = \"m\"\nsqlite_home = './x/../../other/.'\n", std::nullopt,
     "other/state_5.sqlite", Source::config_file, true},
    {"~/ stands for the user's home", {"user/db"}, "sqlite_home = \"~/db\"", std::nullopt,
     "user/db/state_5.sqlite", Source::config_file, true},
    {"~ alone is the user's home", {"user"}, "sqlite_home = \"~\"", std::nullopt, "user/state_5.sqlite",
     Source::config_file, true},
    {"~name is a plain relative name", {"home/~db"}, "sqlite_home = \"~db\"", std::nullopt,
     "home/~db/state_5.sqlite", Source::config_file, true},
    {"a set sqlite_home is the only place looked at", {"home", "db"}, "sqlite_home = \"{dir}/empty\"",
     "{dir}/db", "empty/state_5.sqlite", Source::config_file, false},
    {"an empty sqlite_home is the data home itself, with no sqlite/ fallback", {"home/sqlite"},
     "sqlite_home = \"\"", std::nullopt, "home/state_5.sqlite", Source::config_file, false},
    {"a config.toml that does not parse is ignored", {"db"}, "sqlite_home = \"{dir}/conf\"\n[broken", "{dir}/db",
     "db/state_5.sqlite", Source::environment, true},
    {"a config.toml that is not UTF-8 is ignored", {"home"}, "sqlite_home = \"\xff\"", std::nullopt,
     "home/state_5.sqlite", Source::data_home, true},
    {"a sqlite_home that is no text is ignored", {"home"}, "sqlite_home = 7", std::nullopt,
     "home/state_5.sqlite", Source::data_home, true},
    {"a sqlite_home inside a table is not the top-level key", {"home"},
     "[profiles.x]\nsqlite_home = \"{dir}/conf\"", std::nullopt, "home/state_5.sqlite", Source::data_home, true},
    {"an empty config.toml sets nothing", {"home/sqlite"}, "", std::nullopt, "home/sqlite/state_5.sqlite",
     Source::sqlite_subdir, true},
};

std::string fill_dir(std::string text, const fs::path& dir) {
  // The 5 in the replacement is the length of "{dir}". Each search starts from the front again, so
  // the loop ends only if the directory's own path does not contain the placeholder.
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
    text.replace(at, 5, dir.string());
  return text;
}

class IndexLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(IndexLookup, FollowsTheClientsOrder) {
  const LookupCase& c = GetParam();
  TempDir dir;
  fs::create_directories(dir / "home");
  // Exists in every case but never gets an index, so a setting that names it tests a directory
  // without the file, not a missing directory.
  fs::create_directories(dir / "empty");
  for (const char* place : c.indexes) make_database(dir.path() / place / "state_5.sqlite", ONE_THREAD);
  // Tests for presence, not for text, so the case with an empty string does get its file.
  if (c.config) write_text(dir / "home/config.toml", fill_dir(*c.config, dir.path()));

  LookupEnvironment env;
  if (c.variable) env.sqlite_home_variable = fill_dir(*c.variable, dir.path());
  // Kept apart from the data home so that the two bases for relative paths can be told apart:
  // "rel" in the variable gives cwd/rel, "rel" in config.toml gives home/rel.
  env.current_dir = dir / "cwd";
  env.user_home = dir / "user";

  const IndexLocation location = locate_session_index(dir / "home", env);
  EXPECT_EQ(location.path, dir.path() / c.expected);
  EXPECT_EQ(location.source, c.source);
  EXPECT_EQ(location.found, c.found);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexLookup, testing::ValuesIn(LOOKUP_CASES),
                         [](const testing::TestParamInfo<LookupCase>& lookup) {
                           // GoogleTest allows no spaces or punctuation in these names, so the
                           // position stands in for the case's description. It counts from zero:
                           // Case3 is the fourth row of the table.
                           return "Case" + std::to_string(lookup.index);
                         });

TEST(IndexLookupFiles, ConfigThatIsNoRegularFileIsIgnoredWithoutWaiting) {
  TempDir dir;
  make_database(dir / "state_5.sqlite", ONE_THREAD);
  LookupEnvironment env;
  // A FIFO would block a reader that opens it for reading until a writer
  // comes; a directory cannot be read.
  ASSERT_EQ(::mkfifo((dir / "config.toml").c_str(), 0600), 0);
  EXPECT_EQ(locate_session_index(dir.path(), env).path, dir / "state_5.sqlite");
  // The FIFO has to go first, as the directory takes the same name.
  fs::remove(dir / "config.toml");
  fs::create_directories(dir / "config.toml");
  EXPECT_EQ(locate_session_index(dir.path(), env).path, dir / "state_5.sqlite");
}

// A config nested deeper than its reader can descend is ignored like one
// that does not parse; everything nested as deep as a person would write
// it, and text that only looks deep (dots in strings, comments and
// numbers), is read.
TEST(IndexLookupFiles, ConfigNestedTooDeepIsIgnored) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Stands first in every config: after a table header the key would belong to that table and not
  // to the top level.
  const std::string setting = "sqlite_home = \"elsewhere\"\n";
  // Dotted keys of 100 parts are read and those of 200 are not, so the limit is pinned only to
  // somewhere between. The inline tables reach their depth by multiplying: 100 of them with
  // three-part keys nest 300 keys. The last case is long but flat.
  const struct {
    const char* why;
    std::string config;
    bool read;
  } cases[] = {
      {"a dotted key of 50,000 parts", setting + "a" + repeat(".a", 49999) + " = 1\n", false},
      {"a table header of 50,000 parts", setting + "[a" + repeat(".a", 49999) + "]\nx = 1\n", false},
      {"an array table header of 200 parts", setting + "[[a" + repeat(".a", 199) + "]]\n", false},
      {"a quoted dotted key of 200 parts", setting + "\"a\"" + repeat(".'a'", 199) + " = 1\n", false},
      {"inline tables with dotted keys, 100 deep", setting + "x = " + repeat("{a.b.c = ", 100) + "1" + repeat("}", 100) + "\n",
       false},
      {"arrays of inline tables across lines", setting + "x = [\n" + repeat("{a.b = [\n", 60) + "1" + repeat("]}\n", 60) + "]\n",
       false},
      {"the client's own nesting", setting + "[mcp_servers.docs.env]\nKEY = \"v\"\n[profiles.fast]\nmodel = \"m\"\n", true},
      {"a dotted key of 100 parts", setting + "a" + repeat(".a", 99) + " = 1\n", true},
      {"dots in strings, comments and numbers",
       setting + "s = \"" + repeat("a.", 5000) + "\"\nl = '" + repeat(".", 5000) + "'\nm = \"\"\"\n" + repeat("x.\n", 500) +
           "\"\"\"\n# " + repeat(".", 5000) + "\nf = [" + repeat("1.5, ", 2000) + "2.5]\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    write_text(dir / "config.toml", c.config);
    // Asked directly, not through locate_session_index, so an ignored config shows as no value and
    // not as a fallback path.
    const auto configured = configured_sqlite_home(dir.path(), LookupEnvironment{});
    if (c.read)
      EXPECT_EQ(configured, dir / "elsewhere");
    else
      EXPECT_EQ(configured, std::nullopt);
  }
}

TEST(IndexLookupFiles, ConfigThatCannotBeOpenedIsIgnored) {
  // Permission bits do not stop root from opening the file, so the case cannot be set up for that
  // user.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  write_text(dir / "config.toml", "sqlite_home = \"elsewhere\"");
  fs::permissions(dir / "config.toml", fs::perms::none);
  // There is no index here at all, so only the source is checked: it shows that sqlite_home was
  // not taken.
  EXPECT_EQ(locate_session_index(dir.path(), LookupEnvironment{}).source, Source::data_home);
}

TEST(IndexLookupFiles, ProcessEnvironmentIsTheDefault) {
  TempDir dir;
  make_database(dir / "db/state_5.sqlite", ONE_THREAD);
  {
    ScopedEnv variable("CODEX_SQLITE_HOME", (dir / "db").string());
    EXPECT_EQ(locate_session_index(dir / "home").path, dir / "db/state_5.sqlite");
  }
  {
    ScopedEnv variable("CODEX_SQLITE_HOME", std::nullopt);
    // No index exists under home/, so this is the path reported when the search fails.
    EXPECT_EQ(locate_session_index(dir / "home").path, dir / "home/state_5.sqlite");
  }
  {
    // This block leaves CODEX_SQLITE_HOME alone, as sqlite_home in config.toml outranks whatever
    // value it has.
    ScopedEnv home("HOME", dir.path().string());
    write_text(dir / "home/config.toml", "sqlite_home = '~/db'");
    EXPECT_EQ(locate_session_index(dir / "home").path, dir / "db/state_5.sqlite");
  }
}

// Both readers and the path the front ends show go through the lookup, and
// the missing-index message names where it looked.
class ReadersUseTheLookup : public testing::Test {
 protected:
  TempDir dir;
  fs::path home() const { return dir / "home"; }
  // A missing index is an error for read_usage, which throws with the path, but only an empty
  // result for load_rollout_paths.
  void expect_missing(const fs::path& named) {
    EXPECT_EQ(session_index_path(home()), named);
    try {
      read();
      // Reached only when read() returns instead of throwing.
      ADD_FAILURE() << "no FatalInputError";
    } catch (const FatalInputError& e) {
      EXPECT_EQ(e.path(), named);
    }
    EXPECT_TRUE(load_rollout_paths(locate_session_index(home())).empty());
  }
  void expect_read(const fs::path& index) {
    EXPECT_EQ(session_index_path(home()), index);
    const UsageRead read_result = read();
    EXPECT_EQ(read_result.database, index);
    // Has to be an ASSERT, as the next line indexes the first session. It leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(read_result.sessions.size(), 1u);
    EXPECT_EQ(read_result.sessions[0].row.tokens_used, 42);
  }
  // Takes the environment anew on each call, so a ScopedEnv set in a test takes effect at once.
  UsageRead read() const {
    return read_usage(locate_data(home(), LookupEnvironment::from_process()), PriceTable{}, UsageReadOptions{});
  }
};

// The steps build on each other: indexes from earlier steps stay in place, so each new setting has
// to win over one that could still be read.
TEST_F(ReadersUseTheLookup, EachPlace) {
  ScopedEnv variable("CODEX_SQLITE_HOME", std::nullopt);
  fs::create_directories(home());
  expect_missing(home() / "state_5.sqlite");

  make_database(home() / "sqlite/state_5.sqlite", ONE_THREAD);
  expect_read(home() / "sqlite/state_5.sqlite");

  {
    ScopedEnv set("CODEX_SQLITE_HOME", (dir / "db").string());
    // The index in sqlite/ is still there, yet a set variable must not fall back to it.
    expect_missing(dir / "db/state_5.sqlite");
    make_database(dir / "db/state_5.sqlite", ONE_THREAD);
    expect_read(dir / "db/state_5.sqlite");
  }

  write_text(home() / "config.toml", "sqlite_home = \"conf\"\n");
  expect_missing(home() / "conf/state_5.sqlite");
  make_database(home() / "conf/state_5.sqlite", ONE_THREAD);
  expect_read(home() / "conf/state_5.sqlite");

  write_text(home() / "config.toml", "sqlite_home = ");  // broken: back to the data home's places
  // The index in conf/ still exists, but nothing points to it any more.
  expect_read(home() / "sqlite/state_5.sqlite");
}

TEST_F(ReadersUseTheLookup, ReadingConfigChangesNothing) {
  ScopedEnv variable("CODEX_SQLITE_HOME", std::nullopt);
  write_text(home() / "config.toml", "sqlite_home = \"conf\"\n");
  make_database(home() / "conf/state_5.sqlite", ONE_THREAD);
  // Taken after the setup and before the first read, so that only what the readers do can show up.
  // SQLite may leave journal or shared-memory files beside a database it opens, and the comparison
  // would report them.
  const auto before = snapshot_tree(dir.path());
  expect_read(home() / "conf/state_5.sqlite");
  // Called only for what it might do to the files; its result does not matter here.
  load_rollout_paths(locate_session_index(home()));
  EXPECT_EQ(test::snapshot_difference(before, snapshot_tree(dir.path())), "");
}

}  // namespace
}  // namespace brelwick
