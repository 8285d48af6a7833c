// The rollout scan: rollout paths, the usage-line rule and the backward
// scan against the forward reading.
#include "client/rollout_scan.h"
#include "client/rollout_scan_internal.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "fixture.h"
#include "rollout_lines.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::make_database;
using test::ScopedEnv;
using test::snapshot_tree;
using test::TempDir;
using test::usage_line;
using test::write_text;

TEST(NormalizeWindowsPath, TrimsAndStripsTheExtendedPrefixOnce) {
  EXPECT_EQ(normalize_rollout_path(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_rollout_path(""), std::nullopt);
  EXPECT_EQ(normalize_rollout_path("  "), fs::path("."));
  EXPECT_EQ(normalize_rollout_path("\u3000\\\\?\\\\\\?\\C:\\x "), fs::path("\\\\?\\C:\\x"));
  // A path the system could never open is no path; building one of
  // millions of components would cost hundreds of megabytes.
  std::string huge;
  for (int i = 0; i < 1'000'000; ++i) huge += "/x";
  EXPECT_EQ(normalize_rollout_path(huge), std::nullopt);
  EXPECT_EQ(normalize_rollout_path(std::string(PATH_MAX - 1, 'a')), fs::path(std::string(PATH_MAX - 1, 'a')));
}

TEST(UsageFromLine, AcceptanceRule) {
  struct Case {
    const char* why;
    std::string line;
    std::optional<UsageDetail> expected;
  };
  const Case cases[] = {
      {"a full record", usage_line(10, 3, 2), UsageDetail{10, 3, 2}},
      {"missing cached and output count as 0",
       R"({"payload":{"info":{"total_token_usage":{"input_tokens":9}}}})", UsageDetail{9, 0, 0}},
      {"null optional counts as 0",
       R"({"payload":{"info":{"total_token_usage":{"input_tokens":9,"output_tokens":null}}}})", UsageDetail{9, 0, 0}},
      {"the last duplicate member counts",
       R"({"payload":{"info":null},"payload":{"info":{"total_token_usage":{"input_tokens":1,"input_tokens":2}}}})",
       UsageDetail{2, 0, 0}},
      {"fractional input", R"({"payload":{"info":{"total_token_usage":{"input_tokens":9.0}}}})", std::nullopt},
      {"exponent input", R"({"payload":{"info":{"total_token_usage":{"input_tokens":1e3}}}})", std::nullopt},
      {"text input", R"({"payload":{"info":{"total_token_usage":{"input_tokens":"9"}}}})", std::nullopt},
      {"boolean input", R"({"payload":{"info":{"total_token_usage":{"input_tokens":true}}}})", std::nullopt},
      {"input beyond 64 bits",
       R"({"payload":{"info":{"total_token_usage":{"input_tokens":99999999999999999999}}}})", std::nullopt},
      {"fractional output makes the record unusable",
       R"({"payload":{"info":{"total_token_usage":{"input_tokens":9,"output_tokens":1.5}}}})", std::nullopt},
      {"key only inside message text", R"({"payload":{"message":"\"total_token_usage\" is here"}})", std::nullopt},
      {"payload is text", R"({"payload":"x","total_token_usage":1})", std::nullopt},
      {"payload is an array", R"({"payload":[{"info":{"total_token_usage":{"input_tokens":1}}}]})", std::nullopt},
      {"info is null", R"({"payload":{"info":null,"x":"\"total_token_usage\""}})", std::nullopt},
      {"top level is an array", R"([{"payload":{"info":{"total_token_usage":{"input_tokens":1}}}}])", std::nullopt},
      {"key without quotes is not looked at", R"({"payload":{"info":{total_token_usage:{}}}})", std::nullopt},
      {"invalid UTF-8 inside a string is harmless",
       "{\"m\":\"\xFF\xFE\",\"payload\":{\"info\":{\"total_token_usage\":{\"input_tokens\":4}}}}",
       UsageDetail{4, 0, 0}},
      {"NaN elsewhere in the line still parses",
       R"({"x":NaN,"payload":{"info":{"total_token_usage":{"input_tokens":4}}}})", UsageDetail{4, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(usage_from_line(c.line), c.expected);
  }
}

class RolloutScan : public ::testing::Test {
 protected:
  TempDir dir;
  std::optional<UsageDetail> scan(std::string_view content, std::size_t chunk = ROLLOUT_CHUNK_SIZE) {
    write_text(dir / "r.jsonl", content);
    return last_usage_from_rollout(dir / "r.jsonl", chunk);
  }
};

TEST_F(RolloutScan, LastAcceptedLineWins) {
  const std::string bad_last = R"({"payload":{"info":{"total_token_usage":{"input_tokens":"x"}}}})";
  EXPECT_EQ(scan(usage_line(1, 0, 0) + "\n" + usage_line(2, 1, 1) + "\n" + bad_last + "\n"), (UsageDetail{2, 1, 1}));
  EXPECT_EQ(scan(usage_line(1, 0, 0) + "\r\n" + usage_line(5, 0, 0) + "\r\n"), (UsageDetail{5, 0, 0}));
  EXPECT_EQ(scan(usage_line(1, 0, 0) + "\r" + usage_line(6, 0, 0)), (UsageDetail{6, 0, 0}));
  // A torn last line is skipped; the one before it counts.
  EXPECT_EQ(scan(usage_line(3, 0, 0) + "\n" + usage_line(4, 0, 0).substr(0, 60)), (UsageDetail{3, 0, 0}));
  EXPECT_EQ(scan(""), std::nullopt);
  EXPECT_EQ(scan("{\"type\":\"session_meta\"}\n\n"), std::nullopt);
  EXPECT_EQ(scan("\xEF\xBB\xBF" + usage_line(1, 0, 0)), std::nullopt);  // a BOM spoils the first line
}

TEST_F(RolloutScan, LongLinesAcrossManyChunks) {
  const std::string filler = "{\"payload\":{\"output\":\"" + std::string(100000, 'z') + "\"}}";
  const std::string long_usage =
      R"({"pad":")" + std::string(50000, 'p') + R"(","payload":{"info":{"total_token_usage":{"input_tokens":77}}}})";
  for (std::size_t chunk : {1u, 7u, 19u, 4096u, 65536u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(scan(usage_line(1, 0, 0) + "\n" + long_usage + "\n" + filler + "\n", chunk), (UsageDetail{77, 0, 0}));
  }
}

// A line holding the key but longer than any record is passed over without
// being read into memory: here a sparse file of 1 GiB whose last line
// starts with the key, which costs no disk and would cost 1 GiB to hold.
TEST_F(RolloutScan, OverlongKeyLineIsPassedOver) {
  const fs::path file = dir / "sparse.jsonl";
  write_text(file, usage_line(3, 1, 1) + "\n{\"payload\":{\"info\":{\"total_token_usage\":");
  fs::resize_file(file, 1ull << 30);
  EXPECT_EQ(last_usage_from_rollout(file), (UsageDetail{3, 1, 1}));
}

TEST_F(RolloutScan, UnopenableFilesGiveNothing) {
  EXPECT_EQ(last_usage_from_rollout(dir / "missing.jsonl"), std::nullopt);
  fs::create_directories(dir / "a-directory");
  EXPECT_EQ(last_usage_from_rollout(dir / "a-directory"), std::nullopt);
}

// The backward scan, of a file or of a log held in memory, must agree with
// a plain front-to-back reading of every line, whatever the line ends,
// chunk size and junk in between.
TEST_F(RolloutScan, BackwardScanMatchesForwardScanOnRandomLogs) {
  std::mt19937 rng(20261214);
  const std::vector<std::string> pieces = test::awkward_rollout_lines();
  for (int round = 0; round < 400; ++round) {
    const int lines = static_cast<int>(rng() % 12);
    const std::string content = test::random_rollout_log(rng, pieces, lines);
    const std::size_t chunk = 1 + rng() % 200;
    SCOPED_TRACE("round " + std::to_string(round) + " chunk " + std::to_string(chunk));
    ASSERT_EQ(scan(content, chunk), last_usage_forward(content));
    ASSERT_EQ(last_usage_in(content), last_usage_forward(content));
  }
}

}  // namespace
}  // namespace brelwick
