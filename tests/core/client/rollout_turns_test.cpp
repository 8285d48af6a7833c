#include "client/rollout_turns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "client/rollout_scan_internal.h"
#include "fixture.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string count_line(std::int64_t input, const std::string& stamp = "2026-12-14T10:00:01.000Z") {
  return R"({"timestamp":")" + stamp +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"cached_input_tokens":0,"output_tokens":1,"total_tokens":)" +
         std::to_string(input + 1) + "}}}}";
}

std::string turn_line(const std::string& cwd, const std::string& model) {
  return R"({"timestamp":"2026-12-14T10:00:00.000Z","type":"turn_context","payload":{"cwd":")" + cwd +
         R"(","model":")" + model + R"("}})";
}

// Each record keeps its turn by number: a folder of a megabyte named once
// is held once, however many responses were spent in it.
TEST(RolloutTurns, EachTurnSettingHeldOnce) {
  TempDir dir;
  const std::string long_folder = "/w/" + std::string(1024 * 1024, 'f');
  std::string log = turn_line(long_folder, "gpt-5.5") + "\n";
  for (int i = 1; i <= 2000; ++i) log += count_line(i * 10) + "\n";
  log += turn_line("/w/b", "gpt-5.4") + "\n" + count_line(30000) + "\n" + turn_line(long_folder, "gpt-5.5") + "\n" +
         count_line(40000) + "\n";
  const fs::path path = dir.path() / "rollout-a.jsonl";
  test::write_text(path, log);

  const RolloutTurns turns = read_rollout_turns(path);
  ASSERT_EQ(turns.turns.size(), 2u);
  EXPECT_EQ(turns.turns[0].cwd, long_folder);
  EXPECT_EQ(turns.turns[1], (TurnSettings{"/w/b", "gpt-5.4"}));
  ASSERT_EQ(turns.steps.size(), 2002u);
  EXPECT_EQ(turns.steps[0].turn, 0u);
  EXPECT_EQ(turns.steps[1999].turn, 0u);
  EXPECT_EQ(turns.steps[2000].turn, 1u);
  EXPECT_EQ(turns.steps[2001].turn, 0u);
  EXPECT_EQ(turns.steps[0].at, 1797242401);
  EXPECT_TRUE(turns.turns_marked());
}

// A whole pass stops at its limit of data read; holes of a sparse file are
// not data, so a log of gigabytes on disk but a few lines of data is read to
// its end, its offsets counting the holes.
TEST(RolloutTurns, LimitOfDataReadAndHolesSkipped) {
  TempDir dir;
  const std::string first = count_line(100) + "\n";
  const std::string last = "\n" + count_line(200) + "\n";
  const fs::path path = dir.path() / "rollout-sparse.jsonl";
  constexpr std::uint64_t HOLE = 4ull * 1024 * 1024 * 1024;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(::pwrite(fd, last.data(), last.size(), static_cast<off_t>(first.size() + HOLE)),
              static_cast<ssize_t>(last.size()));
    ::close(fd);
  }
  {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    if (hole < 0 || static_cast<std::uint64_t>(hole) >= first.size() + HOLE)
      GTEST_SKIP() << "this file system does not report holes";
  }

  const RolloutTurns sparse = read_rollout_turns(path, 1024 * 1024);
  EXPECT_FALSE(sparse.cut_off);
  ASSERT_EQ(sparse.steps.size(), 2u);
  EXPECT_EQ(sparse.steps[0].end, first.size() - 1);
  EXPECT_EQ(sparse.steps[1].end, first.size() + HOLE + last.size() - 1);
  EXPECT_EQ(sparse.steps[1].totals.total, 201);

  // A log of data past the limit reads as cut off there.
  const fs::path dense = dir.path() / "rollout-dense.jsonl";
  std::string text;
  for (int i = 1; text.size() < 3 * 64 * 1024; ++i) text += count_line(i) + "\n";
  test::write_text(dense, text);
  const RolloutTurns cut = read_rollout_turns(dense, 64 * 1024);
  EXPECT_TRUE(cut.cut_off);
  ASSERT_FALSE(cut.steps.empty());
  EXPECT_LE(cut.steps.back().end, 64u * 1024);
  const RolloutTurns whole = read_rollout_turns(dense);
  EXPECT_FALSE(whole.cut_off);
  EXPECT_GT(whole.steps.size(), cut.steps.size());
}

// A line past the line limit is passed over, in either form, and its bytes
// still count towards the offsets after it.
TEST(RolloutTurns, LinesPastTheLimitPassedOver) {
  const std::string padded = R"({"timestamp":"2026-12-14T10:00:01.000Z","pad":")" +
                             std::string(MAX_RECORD_LINE + MAX_RECORD_LINE / 2, 'p') +
                             R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":50}}}})";
  const std::string text = count_line(5) + "\n" + padded + "\n" + count_line(7) + "\n";
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    TempDir dir;
    const fs::path path = dir.path() / "rollout-long.jsonl";
    if (compressed)
      test::write_compressed(fs::path(path.string() + ".zst"), text);
    else
      test::write_text(path, text);
    const RolloutTurns read = read_rollout_turns(path);
    ASSERT_EQ(read.steps.size(), 2u);
    EXPECT_EQ(read.steps[0].totals.total, 6);
    EXPECT_EQ(read.steps[1].totals.total, 8);
    EXPECT_EQ(read.steps[1].end, text.size() - 1);
  }
}

// Either form by the client's rule; a directory, or nothing, is no log.
TEST(RolloutTurns, EitherFormAndNoLog) {
  TempDir dir;
  const std::string text = turn_line("/w/a", "m") + "\n" + count_line(5) + "\n" + count_line(5) + "\n" + count_line(7);
  const fs::path compressed = dir.path() / "rollout-c.jsonl";
  test::write_compressed(fs::path(compressed.string() + ".zst"), text);
  const RolloutTurns read = read_rollout_turns(compressed);
  EXPECT_TRUE(read.opened);
  ASSERT_EQ(read.steps.size(), 2u);  // the repeat adds nothing
  EXPECT_EQ(read.steps[1].totals.total, 8);
  EXPECT_EQ(read.totals_at(read.steps[1].end - 1)->total, 6);
  EXPECT_EQ(read.totals_at(read.steps[1].end)->total, 8);  // a cut right at its line break takes it
  EXPECT_FALSE(read.totals_at(read.steps[0].end - 1).has_value());

  fs::create_directories(dir.path() / "rollout-d.jsonl");
  EXPECT_FALSE(read_rollout_turns(dir.path() / "rollout-d.jsonl").opened);
  EXPECT_FALSE(read_rollout_turns(dir.path() / "rollout-none.jsonl").opened);
}

}  // namespace
}  // namespace brelwick
