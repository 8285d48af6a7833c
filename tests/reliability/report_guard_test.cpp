// A report file must never land on the client's own files or on the price
// file, whatever way the path reaches them: the same path, a link, a hard
// link, a -wal that does not exist yet. The run ends with status 1 before
// any report file is written, and the data home is left as it was.
#include <unistd.h>

#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "client/report_guard.h"
#include "reliability_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

// The refusals as the error stream shows them.
std::string same_file_refusal(const fs::path& target, const fs::path& client_file) {
  return "拒绝写入 " + target.string() + ":它与 " + client_file.string() +
         " 是同一个文件,不能覆盖 Codex 的数据或价格文件\n";
}

std::string folder_refusal(const fs::path& target, const fs::path& folder) {
  return "拒绝写入 " + target.string() + ":它在 Codex 的数据目录 " + folder.string() + " 中,不能覆盖 Codex 的数据\n";
}

void make_home(const DataHome& dirs) {
  std::string sql(threads_table_sql());
  sql += insert_session_sql("a", dirs.home() / "sessions" / "a.jsonl", "/work/alpha", "gpt-5.5", 1000);
  sql += insert_session_sql("z", dirs.home() / "sessions" / "z.jsonl.zst", "/work/zeta", "gpt-5.5", 10);
  make_database(dirs.index(), sql);
  write_text(dirs.home() / "sessions" / "a.jsonl", usage_line(900, 600, 100) + "\n");
  write_text(dirs.prices(), R"({"gpt-5.5": 3})");
}

struct GuardCase {
  const char* name;
  // Makes the report path; the second path is the client file it must name.
  std::function<std::pair<fs::path, fs::path>(const DataHome&)> target;
};

const GuardCase CASES[] = {
    {"TheIndexItself", [](const DataHome& d) { return std::pair{d.index(), d.index()}; }},
    {"TheIndexThroughALink",
     [](const DataHome& d) {
       fs::create_symlink(d.index(), d.out("link.csv"));
       return std::pair{d.out("link.csv"), d.index()};
     }},
    {"TheIndexThroughAHardLink",
     [](const DataHome& d) {
       fs::create_hard_link(d.index(), d.out("hard.csv"));
       return std::pair{d.out("hard.csv"), d.index()};
     }},
    {"TheIndexThroughDotDot",
     [](const DataHome& d) { return std::pair{d.out_dir() / ".." / "home" / "state_5.sqlite", d.index()}; }},
    {"AWalThatDoesNotExistYet",
     [](const DataHome& d) { return std::pair{fs::path(d.index().string() + "-wal"), fs::path(d.index().string() + "-wal")}; }},
    {"ALinkToTheJournalThatDoesNotExistYet",
     [](const DataHome& d) {
       const fs::path journal = d.index().string() + "-journal";
       fs::create_symlink(journal, d.out("dangling.csv"));
       return std::pair{d.out("dangling.csv"), journal};
     }},
    {"ARolloutLog",
     [](const DataHome& d) { return std::pair{d.home() / "sessions" / "a.jsonl", d.home() / "sessions" / "a.jsonl"}; }},
    {"TheCompressedFormOfARolloutLog",
     [](const DataHome& d) {
       return std::pair{d.home() / "sessions" / "a.jsonl.zst", d.home() / "sessions" / "a.jsonl.zst"};
     }},
    {"ThePlainFormOfACompressedLog",
     [](const DataHome& d) { return std::pair{d.home() / "sessions" / "z.jsonl", d.home() / "sessions" / "z.jsonl"}; }},
    {"ThePriceFile", [](const DataHome& d) { return std::pair{d.prices(), d.prices()}; }},
    // The index is a link to a file elsewhere: SQLite keeps the -wal beside
    // that file, which is the client's file that the refusal names.
    {"AWalBesideTheLinkedIndexsRealFile",
     [](const DataHome& d) {
       const fs::path real = d.out_dir().parent_path() / "real" / "state_5.sqlite";
       fs::create_directories(real.parent_path());
       fs::rename(d.index(), real);
       fs::create_symlink(real, d.index());
       const fs::path wal = real.string() + "-wal";
       return std::pair{wal, fs::path(fs::canonical(real).string() + "-wal")};
     }},
};

class ReportGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(ReportGuard, RefusesBeforeAnyFileIsWritten) {
  DataHome dirs;
  make_home(dirs);
  const auto [target, client_file] = GetParam().target(dirs);
  const auto home_before = snapshot_tree(dirs.home());
  const auto app_before = snapshot_tree(dirs.app_dir());

  // Every report option, the client's file on the last one: the earlier
  // files must not be written either.
  for (const char* option : {"--csv", "--json", "--trend-csv"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = {"--trend", "day", "--csv", dirs.out("a.csv").string(), "--json",
                                     dirs.out("a.json").string()};
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == option) args[i + 1] = target.string();
    if (std::string_view(option) == "--trend-csv") args.insert(args.end(), {option, target.string()});

    const RunResult result = run_tool_on_real_clock(args, dirs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, same_file_refusal(target, client_file));
    EXPECT_NE(result.err.find(target.string()), std::string::npos);
    EXPECT_NE(result.out.find("合计"), std::string::npos) << "the console report still comes first";
    EXPECT_EQ(result.out.find("已保存"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(dirs.out("a.csv")));
    EXPECT_FALSE(fs::exists(dirs.out("a.json")));
  }
  EXPECT_EQ(snapshot_difference(home_before, snapshot_tree(dirs.home())), "");
  EXPECT_EQ(snapshot_difference(app_before, snapshot_tree(dirs.app_dir())), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, ReportGuard, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<GuardCase>& c) { return std::string(c.param.name); });

// With --days the read takes only the sessions of the window, but every
// log the index names stays protected: a report aimed at the log of a
// session from long before the window, kept outside the data home, is
// refused and the log left as it was.
TEST(ReportGuardWindow, AnOldSessionsLogOutsideTheDataHomeIsRefused) {
  DataHome dirs;
  const fs::path old_log = dirs.out_dir().parent_path() / "elsewhere" / "old.jsonl";
  const std::int64_t recent = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
  std::string sql(threads_table_sql());
  sql += insert_session_sql("old", old_log, "/work/old", "gpt-5.5", 500, 1749990000);
  sql += insert_session_sql("new", dirs.home() / "sessions" / "new.jsonl", "/work/new", "gpt-5.5", 1000, recent);
  make_database(dirs.index(), sql);
  write_text(old_log, usage_line(400, 100, 100) + "\n");
  write_text(dirs.home() / "sessions" / "new.jsonl", usage_line(900, 600, 100) + "\n");
  const auto old_before = read_text(old_log);
  for (const char* option : {"--csv", "--json", "--trend-csv"}) {
    SCOPED_TRACE(option);
    const RunResult result = run_tool_on_real_clock({"--days", "7", option, old_log.string()}, dirs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, same_file_refusal(old_log, old_log));
    EXPECT_NE(result.out.find("1,000"), std::string::npos) << "the window's session is reported: " << result.out;
  }
  EXPECT_EQ(read_text(old_log), old_before);
}

// Nothing is written into the client's folders: the data home, and the
// directory that holds the index when that lies elsewhere. A new file
// there is refused like the client's own files, by any way there.
struct FolderCase {
  const char* name;
  // Makes the report path; the second path is the folder it must name.
  std::function<std::pair<fs::path, fs::path>(const DataHome&)> target;
};

// An index kept outside the data home, as sqlite_home in config.toml says.
fs::path move_index_out(const DataHome& d) {
  const fs::path dir = d.out_dir().parent_path() / "db";
  fs::create_directories(dir);
  fs::rename(d.index(), dir / "state_5.sqlite");
  write_text(d.home() / "config.toml", "sqlite_home = \"" + dir.string() + "\"\n");
  return dir;
}

// The data home's sessions/ moved to another disk and linked back, as a
// small home directory makes people do; an old log the index no longer
// names lies there. Returns the folder's real place.
fs::path link_sessions_elsewhere(const DataHome& d) {
  const fs::path disk = d.out_dir().parent_path() / "disk" / "sessions";
  fs::create_directories(disk.parent_path());
  fs::rename(d.home() / "sessions", disk);
  fs::create_directory_symlink(disk, d.home() / "sessions");
  write_text(disk / "2025" / "01" / "01" / "rollout-old.jsonl", usage_line(10, 0, 1) + "\n");
  return disk;
}

const FolderCase FOLDER_CASES[] = {
    {"AnOldLogThroughALinkedSessionsFolder",
     [](const DataHome& d) {
       link_sessions_elsewhere(d);
       return std::pair{d.home() / "sessions" / "2025" / "01" / "01" / "rollout-old.jsonl", d.home() / "sessions"};
     }},
    {"ANewFileThroughALinkedSessionsFolder",
     [](const DataHome& d) {
       link_sessions_elsewhere(d);
       return std::pair{d.home() / "sessions" / "2025" / "01" / "01" / "report.csv", d.home() / "sessions"};
     }},
    {"ANewFileAtTheLinkedFoldersRealPlace",
     [](const DataHome& d) {
       const fs::path disk = link_sessions_elsewhere(d);
       return std::pair{disk / "report.csv", d.home() / "sessions"};
     }},
    {"AHardLinkOfALogInALinkedSessionsFolder",
     [](const DataHome& d) {
       const fs::path disk = link_sessions_elsewhere(d);
       fs::create_hard_link(disk / "2025" / "01" / "01" / "rollout-old.jsonl", d.out("old-copy.jsonl"));
       return std::pair{d.out("old-copy.jsonl"), d.home() / "sessions"};
     }},
    {"ALinkedArchiveFolderBelowTheHome",
     [](const DataHome& d) {
       const fs::path disk = d.out_dir().parent_path() / "disk" / "archive";
       fs::create_directories(disk / "2025");
       fs::create_directory_symlink(disk, d.home() / "archived_sessions");
       return std::pair{disk / "2025" / "report.json", d.home() / "archived_sessions"};
     }},
    {"TheClientsConfiguration",
     [](const DataHome& d) {
       write_text(d.home() / "config.toml", "model = \"gpt-5.5\"\n");
       return std::pair{d.home() / "config.toml", d.home()};
     }},
    {"ANewFileInTheDataHome", [](const DataHome& d) { return std::pair{d.home() / "report.csv", d.home()}; }},
    {"ANewFileBelowTheDataHome",
     [](const DataHome& d) { return std::pair{d.home() / "sessions" / "report.json", d.home()}; }},
    {"ThroughALinkedDirectory",
     [](const DataHome& d) {
       fs::create_directory_symlink(d.home() / "sessions", d.out("linked"));
       return std::pair{d.out("linked") / "report.csv", d.home()};
     }},
    {"ADanglingLinkIntoTheDataHome",
     [](const DataHome& d) {
       fs::create_symlink(d.home() / "auth.json", d.out("auth-link.json"));
       return std::pair{d.out("auth-link.json"), d.home()};
     }},
    {"AHardLinkOfTheClientsConfiguration",
     [](const DataHome& d) {
       write_text(d.home() / "config.toml", "model = \"gpt-5.5\"\n");
       fs::create_hard_link(d.home() / "config.toml", d.out("config-copy.toml"));
       return std::pair{d.out("config-copy.toml"), d.home()};
     }},
    {"TheIndexDirectoryOutsideTheDataHome",
     [](const DataHome& d) {
       const fs::path dir = move_index_out(d);
       return std::pair{dir / "report.csv", dir};
     }},
};

class ReportGuardFolders : public testing::TestWithParam<FolderCase> {};

TEST_P(ReportGuardFolders, RefusesBeforeAnyFileIsWritten) {
  DataHome dirs;
  make_home(dirs);
  fs::create_directories(dirs.out_dir());
  const auto [target, folder] = GetParam().target(dirs);
  const fs::path db_dir = dirs.out_dir().parent_path() / "db";
  fs::create_directories(db_dir);
  const auto home_before = snapshot_tree(dirs.home());
  const auto db_before = snapshot_tree(db_dir);

  for (const char* option : {"--csv", "--json", "--trend-csv"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = {"--trend", "day", "--csv", dirs.out("a.csv").string(), "--json",
                                     dirs.out("a.json").string()};
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == option) args[i + 1] = target.string();
    if (std::string_view(option) == "--trend-csv") args.insert(args.end(), {option, target.string()});

    const RunResult result = run_tool_on_real_clock(args, dirs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, folder_refusal(target, folder));
    EXPECT_EQ(result.out.find("已保存"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(dirs.out("a.csv")));
    EXPECT_FALSE(fs::exists(dirs.out("a.json")));
  }
  EXPECT_EQ(snapshot_difference(home_before, snapshot_tree(dirs.home())), "");
  EXPECT_EQ(snapshot_difference(db_before, snapshot_tree(db_dir)), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, ReportGuardFolders, testing::ValuesIn(FOLDER_CASES),
                         [](const testing::TestParamInfo<FolderCase>& c) { return std::string(c.param.name); });

// A relative report path is taken from the working directory, and when
// that is the data home the file would land among the client's.
TEST(ReportGuardRelativePath, FromInsideTheDataHomeIsRefused) {
  DataHome dirs;
  make_home(dirs);
  const fs::path previous = fs::current_path();
  fs::current_path(dirs.home());
  const RunResult result = run_tool_on_real_clock({"--csv", "report.csv"}, dirs);
  fs::current_path(previous);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, folder_refusal("report.csv", dirs.home()));
  EXPECT_FALSE(fs::exists(dirs.home() / "report.csv"));
}

// Paths that only look like the client's are written as usual: a sibling
// directory whose name begins with the data home's, a copy's name.
TEST(ReportGuardNeighbours, WritesFilesThatOnlyLookAlike) {
  DataHome dirs;
  make_home(dirs);
  const fs::path sibling = dirs.home().string() + "-old";
  fs::create_directories(sibling / "sessions");
  const fs::path copy = sibling / "state_5.sqlite";
  const fs::path other_log = sibling / "sessions" / "b.jsonl";
  const fs::path beside = dirs.out("state_5.sqlite.csv");
  const RunResult result = run_tool_on_real_clock(
      {"--csv", copy.string(), "--json", other_log.string(), "--trend", "day", "--trend-csv", beside.string()},
      dirs);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(other_log));
  EXPECT_TRUE(fs::exists(beside));
}

}  // namespace
}  // namespace brelwick::test
