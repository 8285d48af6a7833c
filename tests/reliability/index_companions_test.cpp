// What stands beside the client's index, as a run of the report tool meets
// it: companion files that are no regular files or that a killed client
// left behind, and an index the client is still creating. Each ends the run
// with status 1 and words that name the file and what is wrong with it,
// within a second (two when waiting for a new index), and nothing of the
// client's changes: not a byte, not a time stamp.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "client_home.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

void make_index(const DataHome& dirs, bool wal) {
  make_database(dirs.index(),
                std::string(threads_table_sql()) +
                    insert_session_sql("a", dirs.home() / "sessions" / "a.jsonl", "/work/alpha", "gpt-5.5", 1000),
                wal);
}

std::string companion(const DataHome& dirs, const char* suffix) { return dirs.index().string() + suffix; }

struct CompanionCase {
  const char* name;
  // Sets the home up; returns the error stream the run must give.
  std::function<std::string(const DataHome&)> make;
  std::chrono::milliseconds longest;
};

void PrintTo(const CompanionCase& c, std::ostream* os) { *os << c.name; }

const CompanionCase COMPANION_CASES[] = {
    {"AWalThatIsADirectory",
     [](const DataHome& d) {
       make_index(d, true);
       fs::create_directory(companion(d, "-wal"));
       return "Codex 会话数据库旁的 " + companion(d, "-wal") + " 是一个目录,SQLite 无法使用它,无法读取数据库:" +
              d.index().string() + "\n";
     },
     std::chrono::milliseconds(1000)},
    {"AFifoWalBesideARollbackIndex",
     [](const DataHome& d) {
       make_index(d, false);
       ::mkfifo(companion(d, "-wal").c_str(), 0600);
       return "Codex 会话数据库旁的 " + companion(d, "-wal") + " 是一个命名管道(FIFO),SQLite 无法使用它,无法读取数据库:" +
              d.index().string() + "\n";
     },
     std::chrono::milliseconds(1000)},
    {"AJournalLeftByAKilledClient",
     [](const DataHome& d) {
       make_index(d, false);
       std::string journal("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
       journal.resize(512, '\0');
       write_text(companion(d, "-journal"), journal);
       return "Codex 会话数据库旁有客户端异常退出时留下的回滚日志 " + companion(d, "-journal") +
              ",需由 Codex 客户端再次打开数据库来恢复,之后再试:" + d.index().string() + "\n";
     },
     std::chrono::milliseconds(1000)},
    {"AnIndexStillBeingCreated",
     [](const DataHome& d) {
       write_text(d.index(), "");
       return "Codex 会话数据库尚未建好(客户端可能正在首次启动),请稍后再试:" + d.index().string() + "\n";
     },
     std::chrono::milliseconds(3000)},
};

class IndexCompanions : public testing::TestWithParam<CompanionCase> {};

TEST_P(IndexCompanions, FailInWordsThatNameTheFile) {
  DataHome dirs;
  const std::string expected = GetParam().make(dirs);
  const auto before = snapshot_tree(dirs.home());
  const auto started = std::chrono::steady_clock::now();
  const RunResult result = run_tool_on_real_clock({}, dirs);
  EXPECT_LT(std::chrono::steady_clock::now() - started, GetParam().longest);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(snapshot_difference(before, snapshot_tree(dirs.home())), "");
}

INSTANTIATE_TEST_SUITE_P(Homes, IndexCompanions, testing::ValuesIn(COMPANION_CASES),
                         [](const testing::TestParamInfo<CompanionCase>& c) { return std::string(c.param.name); });

// Bytes and modification times of the files below `root`.
std::map<std::string, std::pair<std::string, std::int64_t>> bytes_and_times(const fs::path& root) {
  std::map<std::string, std::pair<std::string, std::int64_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    files[fs::relative(entry.path(), root).string()] = {read_text(entry.path()),
                                                        st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return files;
}

// A client killed with its -wal and -shm on disk, nobody holding the index:
// every read sees all the committed rows, and no file of the client's
// changes, the -shm included, in bytes or in time stamp.
TEST(IndexLeftByAKilledClient, ReadsChangeNoByteAndNoTimeStamp) {
  DataHome dirs;
  ClientHome client(dirs.home(), IndexState::wal_left_by_killed_client);
  ASSERT_TRUE(fs::exists(dirs.index().string() + "-shm"));
  // Written a while ago, as a killed client's files are.
  for (const auto& entry : fs::recursive_directory_iterator(dirs.home()))
    if (entry.is_regular_file())
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
  const auto before = bytes_and_times(dirs.home());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const RunResult result = run_tool_on_real_clock({}, dirs);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(console_totals(result.out), (Totals{ClientHome::SESSIONS, ClientHome::TOKENS}));
    const auto after = bytes_and_times(dirs.home());
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, file] : before) {
      SCOPED_TRACE(name);
      ASSERT_EQ(after.count(name), 1u);
      EXPECT_TRUE(after.at(name).first == file.first) << "the bytes changed";
      EXPECT_EQ(after.at(name).second, file.second) << "the modification time changed";
    }
  }
}

}  // namespace
}  // namespace brelwick::test
