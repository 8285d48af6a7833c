// The report tool reads the client's index and logs without changing a byte
// of them and without leaving any file behind, whatever state the client
// left its index in. Only the content of an -shm file that was already
// there may change: it is shared memory that holds the readers' marks.
#include <gtest/gtest.h>

#include "client_home.h"
#include "formats/json_reader.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

class ReportReadOnly : public testing::TestWithParam<IndexStateCase> {};

TEST_P(ReportReadOnly, LeavesTheDataHomeAndThePriceFileAsTheyWere) {
  DataHome dirs;
  ClientHome client(dirs.home(), GetParam().state);
  write_text(dirs.prices(), R"({"gpt-5.5": 3})");
  if (GetParam().state == IndexState::wal_closed) {
    ASSERT_FALSE(fs::exists(dirs.index().string() + "-wal"));
    ASSERT_FALSE(fs::exists(dirs.index().string() + "-shm"));
  } else if (GetParam().state != IndexState::rollback_journal) {
    ASSERT_TRUE(fs::exists(dirs.index().string() + "-wal"));
  }
  if (GetParam().state == IndexState::wal_without_shm) {
    ASSERT_FALSE(fs::exists(dirs.index().string() + "-shm"));
  }
  const auto home_before = snapshot_tree(dirs.home());
  const auto app_before = snapshot_tree(dirs.app_dir());

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const RunResult result =
        run_tool_on_real_clock({"--trend", "day", "--csv", dirs.out("r.csv").string(), "--trend-csv",
                                dirs.out("t.csv").string(), "--json", dirs.out("r.json").string()},
                               dirs);
    ASSERT_EQ(result.status, 0) << result.err;
    // Everything committed was read, the rows still in the log included.
    EXPECT_EQ(console_totals(result.out), (Totals{ClientHome::SESSIONS, ClientHome::TOKENS}));
    const JsonValue report = parse_json(std::string_view(read_text(dirs.out("r.json"))).substr(3));
    std::int64_t usage_sessions = 0;
    for (const JsonValue& project : report.find_last("projects")->items)
      usage_sessions += json_integer(*project.find_last("usage_sessions")).value();
    EXPECT_EQ(usage_sessions, ClientHome::SESSIONS);

    EXPECT_EQ(snapshot_difference(home_before, snapshot_tree(dirs.home()), {"-shm"}), "");
    EXPECT_EQ(snapshot_difference(app_before, snapshot_tree(dirs.app_dir())), "");
  }
}

INSTANTIATE_TEST_SUITE_P(IndexStates, ReportReadOnly, testing::ValuesIn(INDEX_STATES),
                         [](const testing::TestParamInfo<IndexStateCase>& state) { return std::string(state.param.name); });

}  // namespace
}  // namespace brelwick::test
