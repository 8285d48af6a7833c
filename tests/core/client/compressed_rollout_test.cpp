#include "client/compressed_rollout.h"
#include "client/rollout_scan_internal.h"
#include "client/rollout_turns.h"
#include "client/rollout_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "fixture.h"
#include "rollout_lines.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::usage_line;
using test::write_compressed;
using test::write_text;
using test::zstd_compress;

// A usage record whose key shows up only after `pad` bytes of the line.
std::string late_key_line(std::int64_t input, std::size_t pad) {
  return R"({"pad":")" + std::string(pad, 'p') + R"(","payload":{"info":{"total_token_usage":{"input_tokens":)" +
         std::to_string(input) + "}}}}";
}

class CompressedScan : public testing::Test {
 protected:
  TempDir dir;
  std::optional<UsageDetail> scan(std::string_view content, const CompressedScanSizes& sizes = {},
                                  std::size_t frame_size = 0) {
    write_compressed(dir / "r.jsonl.zst", content, frame_size);
    return last_usage_from_compressed_rollout(dir / "r.jsonl.zst", sizes);
  }
};

// The stream must give what a front-to-back reading of the plain text
// gives, whatever the line ends, frames, step sizes and line lengths; small
// steps put line breaks, keys and CR LF pairs across every boundary, and a
// small limit sends lines through the second pass.
TEST_F(CompressedScan, MatchesTheForwardReadingOfThePlainText) {
  std::mt19937 rng(20261215);
  // The awkward lines, and lines whose key comes late, which a small limit
  // passes over.
  std::vector<std::string> pieces = test::awkward_rollout_lines();
  pieces.push_back(late_key_line(66, 150));
  pieces.push_back(late_key_line(77, 40) + "x");
  for (int round = 0; round < 500; ++round) {
    // Now and then enough lines that the usage lines set aside are parsed
    // before the end of the stream.
    const int lines = static_cast<int>(round % 10 == 0 ? 60 + rng() % 150 : rng() % 12);
    const std::string content = test::random_rollout_log(rng, pieces, lines);
    CompressedScanSizes sizes;
    sizes.read_size = 1 + rng() % 64;
    sizes.output_size = 1 + rng() % 64;
    sizes.held_line_limit = rng() % 2 ? 1 + rng() % 200 : 1024 * 1024;
    const std::size_t frame = rng() % 3 == 0 ? 1 + rng() % 100 : 0;
    SCOPED_TRACE("round " + std::to_string(round) + " read " + std::to_string(sizes.read_size) + " output " +
                 std::to_string(sizes.output_size) + " limit " + std::to_string(sizes.held_line_limit) +
                 " frame " + std::to_string(frame));
    ASSERT_EQ(scan(content, sizes, frame),
              last_usage_forward(content, std::max(sizes.held_line_limit, std::string_view("\"total_token_usage\"").size() - 1)));
  }
}

// A line longer than the limit is passed over like a torn one, whatever it
// holds; up to the limit a record's key may come late in its line.
TEST_F(CompressedScan, LongLinesAndLateKeys) {
  const std::string filler = "{\"payload\":{\"output\":\"" + std::string(300000, 'z') + "\"}}";
  CompressedScanSizes small;
  small.held_line_limit = 4096;
  struct Case {
    const char* why;
    std::string content;
    std::optional<UsageDetail> within_4096;  // with the small limit
    std::optional<UsageDetail> expected;     // with the real one
  };
  const Case cases[] = {
      {"a long line without the key after the record", usage_line(1) + "\n" + filler + "\n", UsageDetail{1, 0, 0},
       UsageDetail{1, 0, 0}},
      {"a long record whose key comes late is the last one", usage_line(1) + "\n" + late_key_line(2, 200000),
       UsageDetail{1, 0, 0}, UsageDetail{2, 0, 0}},
      {"a late-key record followed by a plain one", late_key_line(2, 200000) + "\n" + usage_line(3) + "\n",
       UsageDetail{3, 0, 0}, UsageDetail{3, 0, 0}},
      {"a late key that is no record leaves the earlier one",
       usage_line(4) + "\n" + filler + R"("total_token_usage")" + "\n" + filler, UsageDetail{4, 0, 0},
       UsageDetail{4, 0, 0}},
      {"two late-key records: the second wins",
       late_key_line(5, 100000) + "\r\n" + filler + "\r" + late_key_line(6, 150000) + "\r\n" + filler, std::nullopt,
       UsageDetail{6, 0, 0}},
      {"a record line longer than the limit is passed over",
       usage_line(7) + "\n" + late_key_line(8, MAX_RECORD_LINE), UsageDetail{7, 0, 0}, UsageDetail{7, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(scan(c.content, small), c.within_4096);
    EXPECT_EQ(last_usage_forward(c.content, small.held_line_limit), c.within_4096);
    EXPECT_EQ(scan(c.content), c.expected);
    EXPECT_EQ(last_usage_forward(c.content), c.expected);
  }
}

// A small file that inflates without end is read only up to the limit, past
// which it reads as cut off: a record beyond it is not reached.
TEST_F(CompressedScan, InflationBeyondTheLimitReadsAsCutOff) {
  const std::string feeds(static_cast<std::size_t>(DECOMPRESSED_BASE_LIMIT) + 16 * 1024 * 1024, '\n');
  const std::string content = usage_line(1) + "\n" + feeds + usage_line(2) + "\n";
  const fs::path file = dir / "bomb.jsonl.zst";
  write_text(file, zstd_compress(content));
  const auto compressed_size = fs::file_size(file);
  ASSERT_LT(DECOMPRESSED_BASE_LIMIT + COMPRESSION_RATIO_LIMIT * compressed_size, content.size());
  EXPECT_EQ(last_usage_from_compressed_rollout(file), (UsageDetail{1, 0, 0}));
  // Within the limit the same shape reads to its end.
  const std::string short_content = usage_line(1) + "\n" + std::string(1024 * 1024, '\n') + usage_line(2) + "\n";
  write_text(file, zstd_compress(short_content));
  EXPECT_EQ(last_usage_from_compressed_rollout(file), (UsageDetail{2, 0, 0}));
}

// Cut-off and damaged logs give the records of the part that reads, and no
// failure. The log is written as one frame per 100 lines, so every frame
// before the damage decompresses whole.
TEST_F(CompressedScan, DamagedLogsGiveTheRecordsOfTheirReadablePart) {
  std::string content;
  std::string compressed;
  std::vector<std::size_t> compressed_ends;  // where each frame ends in the file
  for (int frame = 0; frame < 3; ++frame) {
    std::string lines;
    for (int i = frame * 100 + 1; i <= frame * 100 + 100; ++i) lines += usage_line(i) + "\n";
    content += lines;
    compressed += zstd_compress(lines);
    compressed_ends.push_back(compressed.size());
  }

  const fs::path file = dir / "r.jsonl.zst";
  write_text(file, compressed);
  EXPECT_EQ(last_usage_from_compressed_rollout(file), (UsageDetail{300, 0, 0}));

  for (std::size_t cut : {compressed_ends[1] + 1, compressed_ends[1] + 40, compressed_ends[2] - 5}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    write_text(file, compressed.substr(0, cut));
    const auto usage = last_usage_from_compressed_rollout(file);
    ASSERT_TRUE(usage.has_value());
    EXPECT_GE(usage->input, 200);
    EXPECT_LE(usage->input, 300);
  }
  for (std::size_t at : {compressed_ends[1] + 20, compressed_ends[1] + 200, compressed_ends[2] - 2}) {
    SCOPED_TRACE("damage at " + std::to_string(at));
    std::string damaged = compressed;
    for (std::size_t i = at; i < std::min(at + 8, damaged.size()); ++i) damaged[i] = static_cast<char>(~damaged[i]);
    write_text(file, damaged);
    const auto usage = last_usage_from_compressed_rollout(file);
    ASSERT_TRUE(usage.has_value());
    EXPECT_GE(usage->input, 200);
  }
  const std::pair<const char*, std::string> hopeless[] = {
      {"empty", ""},
      {"plain text under the compressed name", content},
      {"a cut-off frame header", compressed.substr(0, 3)},
  };
  for (const auto& [why, bytes] : hopeless) {
    SCOPED_TRACE(why);
    write_text(file, bytes);
    EXPECT_EQ(last_usage_from_compressed_rollout(file), std::nullopt);
  }
}

TEST_F(CompressedScan, WhatCannotBeReadAsAFileGivesNothing) {
  EXPECT_EQ(last_usage_from_compressed_rollout(dir / "missing.jsonl.zst"), std::nullopt);
  fs::create_directories(dir / "a-directory.zst");
  EXPECT_EQ(last_usage_from_compressed_rollout(dir / "a-directory.zst"), std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl.zst").c_str(), 0600), 0);
  EXPECT_EQ(last_usage_from_compressed_rollout(dir / "fifo.jsonl.zst"), std::nullopt);  // returns, no wait
}

// The client's rule for a rollout path in either form: strip ".zst"; the
// plain file when it exists, else the compressed one. Read as the counting
// reads a row's log.
std::optional<UsageDetail> last_usage_of_row(const fs::path& named) {
  LogAhead log(named.string());
  return RolloutReader(false).read(log).last;
}

struct FormCase {
  const char* why;
  bool plain;       // r.jsonl exists, its record input 1
  bool compressed;  // r.jsonl.zst exists, its record input 2
  const char* named;
  std::optional<std::int64_t> expected;
};

const FormCase FORM_CASES[] = {
    {"plain only, named plain", true, false, "r.jsonl", 1},
    {"plain only, named compressed", true, false, "r.jsonl.zst", 1},
    {"compressed only, named plain", false, true, "r.jsonl", 2},
    {"compressed only, named compressed", false, true, "r.jsonl.zst", 2},
    {"both, named plain: the plain file wins", true, true, "r.jsonl", 1},
    {"both, named compressed: the plain file still wins", true, true, "r.jsonl.zst", 1},
    {"neither", false, false, "r.jsonl", std::nullopt},
};

class EitherForm : public testing::TestWithParam<FormCase> {};

TEST_P(EitherForm, PlainFirstThenCompressed) {
  const FormCase& c = GetParam();
  TempDir dir;
  if (c.plain) write_text(dir / "r.jsonl", usage_line(1) + "\n");
  if (c.compressed) write_compressed(dir / "r.jsonl.zst", usage_line(2) + "\n");
  const auto usage = last_usage_of_row(dir / c.named);
  EXPECT_EQ(usage ? std::optional<std::int64_t>(usage->input) : std::nullopt, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EitherForm, testing::ValuesIn(FORM_CASES),
                         [](const testing::TestParamInfo<FormCase>& form) {
                           return "Case" + std::to_string(form.index);
                         });

TEST(EitherFormRecords, PlainFileWithoutARecordIsNotReplacedByTheCompressedOne) {
  // The plain file exists, so it is the one read, even when it yields
  // nothing and its compressed sibling would.
  TempDir dir;
  write_text(dir / "r.jsonl", "{\"type\":\"session_meta\"}\n");
  write_compressed(dir / "r.jsonl.zst", usage_line(2) + "\n");
  EXPECT_EQ(last_usage_of_row(dir / "r.jsonl.zst"), std::nullopt);
  EXPECT_EQ(last_usage_of_row(dir / "r.jsonl"), std::nullopt);
}

// A line of exactly the record line limit is read; one byte more and it is
// passed over like a torn line, by the tail read of a plain log, the scan of
// a compressed one and the whole pass alike, and the record before it counts.
TEST(RecordLineLimit, OneByteOverIsPassedOverInEveryReader) {
  const std::string head = usage_line(1) + "\n";
  const auto record_of_size = [](std::size_t size) {
    const std::string record = R"(,"payload":{"info":{"total_token_usage":{"input_tokens":2}}}})";
    const std::string start = R"({"pad":")";
    return start + std::string(size - start.size() - 1 - record.size(), 'x') + "\"" + record;
  };
  struct Case {
    std::size_t size;
    std::int64_t expected_input;
  };
  for (const Case c : {Case{MAX_RECORD_LINE, 2}, Case{MAX_RECORD_LINE + 1, 1}}) {
    const std::string line = record_of_size(c.size);
    ASSERT_EQ(line.size(), c.size);
    for (const bool compressed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "line of " << c.size << (compressed ? " bytes, compressed" : " bytes"));
      TempDir dir;
      const std::string content = head + line + "\n";
      if (compressed)
        write_compressed(dir / "r.jsonl.zst", content);
      else
        write_text(dir / "r.jsonl", content);
      const auto last = last_usage_of_row(dir / "r.jsonl");
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(last->input, c.expected_input);
      const RolloutTurns turns = read_rollout_turns(dir / "r.jsonl");
      ASSERT_FALSE(turns.steps.empty());
      EXPECT_EQ(turns.steps.back().totals.split.input, c.expected_input);
    }
  }
}

// A compressed log decompresses up to its limit (a base plus a multiple of
// its own size) and then reads as cut off there: a record whose last byte
// is the last one within the limit is read whole, one a byte longer is a
// torn line, and the record before it counts.
TEST(DecompressionLimit, TheRecordJustPastTheLimitIsCutOff) {
  const std::string first = usage_line(1) + "\n";
  const std::string last = usage_line(2);
  for (const std::uint64_t past : {std::uint64_t{0}, std::uint64_t{1}}) {
    SCOPED_TRACE(testing::Message() << "record ending " << past << " byte(s) past the limit");
    TempDir dir;
    const fs::path log = dir / "r.jsonl.zst";
    // The padding that puts the record's end `past` bytes beyond the limit,
    // which depends on the compressed size and so on the padding: settled
    // by a few rounds.
    std::uint64_t limit = DECOMPRESSED_BASE_LIMIT;
    std::string content;
    for (int round = 0; round < 8; ++round) {
      const std::uint64_t pad = limit + past - first.size() - last.size() - 1;
      content = first + std::string(pad, ' ') + "\n" + last + "\n";
      write_compressed(log, content);
      const std::uint64_t settled = DECOMPRESSED_BASE_LIMIT + COMPRESSION_RATIO_LIMIT * fs::file_size(log);
      if (settled == limit) break;
      limit = settled;
    }
    ASSERT_EQ(content.size() - 1, limit + past) << "the padding did not settle";
    const auto usage = last_usage_of_row(dir / "r.jsonl");
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->input, past == 0 ? 2 : 1);
    const RolloutTurns turns = read_rollout_turns(dir / "r.jsonl");
    ASSERT_FALSE(turns.steps.empty());
    EXPECT_EQ(turns.steps.back().totals.split.input, past == 0 ? 2 : 1);
  }
}

}  // namespace
}  // namespace brelwick
