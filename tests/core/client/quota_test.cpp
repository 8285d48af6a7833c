// The rate-limit windows the client writes beside its usage totals: which
// objects count, which log line gives them, which log wins.
#include "client/quota.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "client/compressed_rollout.h"
#include "client/rollout_scan_internal.h"
#include "counting/session_spend.h"
#include "fixture.h"
#include "formats/json_reader.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::TempDir;

// Both windows filled in, among members the expected values say nothing of. The window numbers are
// repeated in P44 and S18 and in the first LimitsCase, so a change here has to be made in all of
// them.
const std::string FULL_LIMITS =
    R"({"limit_id":"codex","limit_name":null,"primary":{"used_percent":44.0,"window_minutes":300,"resets_at":1797258445},)"
    R"("secondary":{"used_percent":18.0,"window_minutes":10080,"resets_at":1797695279},"credits":null,)"
    R"("individual_limit":null,"spend_control_reached":null,"plan_type":null,"rate_limit_reached_type":null})";
// The object is present but both windows are null. Such a line still dates a tail and leaves it
// without a snapshot, which is how the tests tell "known to have none" from "not dated at all".
const std::string NULL_WINDOWS = R"({"limit_id":"codex","primary":null,"secondary":null,"credits":null})";

// A token_count line of the client, with usage totals and `rate_limits`
// given as JSON text.
std::string count_line(const std::string& timestamp, std::int64_t input, const std::string& rate_limits) {
  // `rate_limits` is pasted in unescaped as a sibling of `info`, so it must be valid JSON by
  // itself. Tests later edit the finished line by text search, so the exact spelling and spacing
  // of `"timestamp":"…",` and `"input_tokens":` matter.
  return R"({"timestamp":")" + timestamp +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"cached_input_tokens":0,"output_tokens":1}},"rate_limits":)" + rate_limits +
         "}}";
}

// Has a timestamp but no usage totals and no windows, so a scan has to step over it and must not
// take its time as the tail's date.
std::string other_line(const std::string& timestamp) {
  return R"({"timestamp":")" + timestamp + R"(","type":"event_msg","payload":{"type":"task_complete"}})";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets its newline too, so even a line that a test cuts short is
  // newline-terminated and fails on its JSON, not on a missing line end.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Dereferences without a check, so the text must be a stamp that parses. Stamps meant to be
// refused go to parse_record_time directly.
RecordTime at(const char* text) { return *parse_record_time(text); }

// --- one rate_limits object ------------------------------------------------

struct LimitsCase {
  const char* why;
  std::string rate_limits;
  // An empty optional means the window must be absent from the result; when both are empty, the
  // test expects no snapshot at all.
  std::optional<QuotaWindow> primary;
  std::optional<QuotaWindow> secondary;
};

// googletest finds this overload by argument-dependent lookup and prints the reason for the case
// in place of a dump of the struct's bytes.
void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.why; }

class RateLimitsCases : public testing::TestWithParam<LimitsCase> {};

TEST_P(RateLimitsCases, WindowsTaken) {
  const LimitsCase& c = GetParam();
  const auto line = try_parse_json(count_line("2026-12-14T15:27:33.446Z", 5, c.rate_limits));
  ASSERT_TRUE(line.has_value());
  TailQuota tail;
  // The tail starts empty and one line is noted, so whatever it holds afterwards came from this
  // line.
  note_quota_line(*line, tail);
  // Every token_count line with a timestamp dates the tail, snapshot or not.
  EXPECT_EQ(tail.newest_count, at("2026-12-14T15:27:33.446Z"));
  // A snapshot needs at least one usable window. The early return also keeps the dereferences
  // below away from an empty snapshot.
  if (!c.primary && !c.secondary) {
    EXPECT_FALSE(tail.snapshot.has_value());
    return;
  }
  ASSERT_TRUE(tail.snapshot.has_value());
  // Whole optionals are compared, so a window that should have been dropped fails here just as a
  // wrong number does.
  EXPECT_EQ(tail.snapshot->primary, c.primary);
  EXPECT_EQ(tail.snapshot->secondary, c.secondary);
  // The stamp is kept as the log wrote it, beside the parsed time.
  EXPECT_EQ(tail.snapshot->recorded_at_text, "2026-12-14T15:27:33.446Z");
}

// QuotaWindow's values are percent used, length in minutes and reset time in epoch seconds. A
// missing or null reset time leaves a window without one, while a reset time of the wrong type
// drops the whole window. In the last case the line's time, 15:27:33.446, is 1797262053 in whole
// seconds; the fraction is dropped and 600 added, giving a reset at 1797262653.
INSTANTIATE_TEST_SUITE_P(
    Quota, RateLimitsCases,
    testing::Values(
        LimitsCase{"the client's object, unknown members beside the windows", FULL_LIMITS,
                   QuotaWindow{44.0, 300, 1797258445}, QuotaWindow{18.0, 10080, 1797695279}},
        LimitsCase{"a whole null", "null", std::nullopt, std::nullopt},
        LimitsCase{"both windows null, as after a response without the headers", NULL_WINDOWS, std::nullopt,
                   std::nullopt},
        LimitsCase{"an array is malformed", "[1,2]", std::nullopt, std::nullopt},
        LimitsCase{"the first shape of the object: no names, fields only",
                   R"({"primary":{"used_percent":42,"window_minutes":300,"resets_at":1765000000}})",
                   QuotaWindow{42.0, 300, 1765000000}, std::nullopt},
        LimitsCase{"only the weekly window",
                   R"({"primary":null,"secondary":{"used_percent":17.5,"window_minutes":10080,"resets_at":1765400000}})",
                   std::nullopt, QuotaWindow{17.5, 10080, 1765400000}},
        LimitsCase{"a malformed window leaves the other",
                   R"({"primary":"full","secondary":{"used_percent":3,"window_minutes":10080}})", std::nullopt,
                   QuotaWindow{3.0, 10080, std::nullopt}},
        LimitsCase{"no used_percent, or one that is text, is no window",
                   R"({"primary":{"window_minutes":300,"resets_at":1},"secondary":{"used_percent":"9"}})",
                   std::nullopt, std::nullopt},
        LimitsCase{"a window length of 0 or with a fraction is malformed",
                   R"({"primary":{"used_percent":1,"window_minutes":0},"secondary":{"used_percent":1,"window_minutes":30.5}})",
                   std::nullopt, std::nullopt},
        LimitsCase{"a reset time that is text is malformed; a null one is no reset time",
                   R"({"primary":{"used_percent":1,"window_minutes":300,"resets_at":"soon"},"secondary":{"used_percent":2,"resets_at":null}})",
                   std::nullopt, QuotaWindow{2.0, std::nullopt, std::nullopt}},
        LimitsCase{"older clients: seconds until the reset, counted from the line's time",
                   R"({"primary":{"used_percent":7.0,"window_minutes":300,"resets_in_seconds":600}})",
                   QuotaWindow{7.0, 300, 1797262053 + 600}, std::nullopt}));

TEST(RecordTime, ClientStampsAndOffsets) {
  // Times are held to the microsecond: the .446 of the stamp becomes the trailing 446000.
  EXPECT_EQ(at("2026-12-14T15:27:33.446Z").time_since_epoch(), microseconds(1797262053446000));
  // 17:27 at two hours ahead of UTC is 15:27 UTC, so both texts must give the same instant.
  EXPECT_EQ(at("2026-12-14T17:27:33.446+02:00"), at("2026-12-14T15:27:33.446Z"));
  EXPECT_EQ(at("2026-12-14T15:27:33Z"), at("2026-12-14T15:27:33.000000Z"));
  // In order: empty text, a date alone, no zone, a thirteenth month, a point without digits after
  // it, text after the zone, and bare epoch seconds. None may be taken in part.
  for (const char* bad : {"", "2026-12-14", "2026-12-14T15:27:33", "2026-13-01T00:00:00Z",
                          "2026-12-14T15:27:33.Z", "2026-12-14T15:27:33Zjunk", "1797262053"})
    EXPECT_FALSE(parse_record_time(bad).has_value()) << bad;
}

// --- the tail of one log ---------------------------------------------------

struct TailCase {
  const char* why;
  std::vector<std::string> lines;
  // Kept apart from the usage expected, because the quota and the usage record can come from
  // different lines of the same log.
  TailQuota expected;
  std::optional<std::int64_t> usage_input;  // the usage record found
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.why; }

// One stamp fills both the parsed time and the text, so the two cannot disagree in an expected
// value.
QuotaSnapshot snapshot_at(const char* stamp, std::optional<QuotaWindow> primary,
                          std::optional<QuotaWindow> secondary = std::nullopt) {
  return QuotaSnapshot{at(stamp), stamp, primary, secondary};
}

// The primary window of FULL_LIMITS as it should come out of the parser; S18 is the secondary one.
const QuotaWindow P44{44.0, 300, 1797258445};
const QuotaWindow S18{18.0, 10080, 1797695279};

// Each case gives the lines, then the date and snapshot expected, then the input count. The torn
// line is cut at 120 characters, inside the usage totals, so it does not parse and its intact
// timestamp counts for nothing. An input of 30.5 is valid JSON but no valid count: usage falls
// back to the line with 10, while date and windows still come from the refused line. In the
// give-up case nine undated lines follow the dated one, one more than the walk allows, yet usage
// is still the last line's 19.
std::vector<TailCase> tail_cases() {
  return {
      {"the last usage line's windows, lines after it walked over",
       {count_line("2026-12-14T15:00:00Z", 10, R"({"primary":{"used_percent":1,"window_minutes":300}})"),
        count_line("2026-12-14T15:27:33.446Z", 20, FULL_LIMITS), other_line("2026-12-14T15:27:33.457Z")},
       {at("2026-12-14T15:27:33.446Z"), snapshot_at("2026-12-14T15:27:33.446Z", P44, S18)},
       20},
      {"null windows on the last usage line: no snapshot, older lines not read for one",
       {count_line("2026-12-14T15:00:00Z", 10, FULL_LIMITS), other_line("2026-12-14T15:00:01Z"),
        count_line("2026-12-14T15:28:13.012Z", 20, NULL_WINDOWS), other_line("2026-12-14T15:28:13.020Z")},
       {at("2026-12-14T15:28:13.012Z"), std::nullopt},
       20},
      {"a torn usage line after the record is walked too",
       {count_line("2026-12-14T15:00:00Z", 10, FULL_LIMITS),
        count_line("2026-12-14T15:01:00Z", 30, NULL_WINDOWS).substr(0, 120)},
       {at("2026-12-14T15:00:00Z"), snapshot_at("2026-12-14T15:00:00Z", P44, S18)},
       10},
      {"a later usage line that is refused still dates the tail and may carry the windows",
       {count_line("2026-12-14T15:00:00Z", 10, NULL_WINDOWS),
        test::replace_all(count_line("2026-12-14T15:01:00Z", 30, FULL_LIMITS), "\"input_tokens\":30",
                          "\"input_tokens\":30.5")},
       {at("2026-12-14T15:01:00Z"), snapshot_at("2026-12-14T15:01:00Z", P44, S18)},
       10},
      {"a usage line without a timestamp gives usage but dates nothing",
       {test::replace_all(count_line("x", 10, FULL_LIMITS), R"("timestamp":"x",)", "")},
       {std::nullopt, std::nullopt},
       10},
      {"a last usage line without a timestamp: the line before it dates the tail and gives the windows",
       {count_line("2026-12-14T15:00:00Z", 10, FULL_LIMITS),
        test::replace_all(count_line("x", 20, NULL_WINDOWS), R"("timestamp":"x",)", "")},
       {at("2026-12-14T15:00:00Z"), snapshot_at("2026-12-14T15:00:00Z", P44, S18)},
       20},
      {"a last usage line stamped in the year 9999 counts as undated",
       {count_line("2026-12-14T15:00:00Z", 10, FULL_LIMITS), count_line("9999-12-31T23:59:59Z", 20, FULL_LIMITS)},
       {at("2026-12-14T15:00:00Z"), snapshot_at("2026-12-14T15:00:00Z", P44, S18)},
       20},
      {"past eight undated usage lines the walk gives up",
       {count_line("2026-12-14T15:00:00Z", 10, FULL_LIMITS),
        test::replace_all(count_line("x", 11, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 12, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 13, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 14, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 15, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 16, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 17, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 18, FULL_LIMITS), R"("timestamp":"x",)", ""),
        test::replace_all(count_line("x", 19, FULL_LIMITS), R"("timestamp":"x",)", "")},
       {std::nullopt, std::nullopt},
       19},
      {"a log without usage lines is walked whole and has no quota",
       {other_line("2026-12-14T15:00:00Z"), R"({"payload":{"type":"token_count","info":null,"rate_limits":)" + FULL_LIMITS + "}}"},
       {std::nullopt, std::nullopt},
       std::nullopt},
  };
}

class TailQuotaCases : public testing::TestWithParam<TailCase> {};

// The plain log read backwards (from the file or held in memory) and the
// compressed one read forwards give the same usage record and the same
// quota.
TEST_P(TailQuotaCases, PlainAndCompressedAgree) {
  const TailCase& c = GetParam();
  TempDir dir;
  const std::string content = joined(c.lines);
  // Both files hold the same bytes of log text, so any difference in the results comes from the
  // reader.
  test::write_text(dir / "r.jsonl", content);
  test::write_compressed(dir / "c.jsonl.zst", content);

  // Each reader gets a fresh tail; a shared one could pass on what an earlier reader had left in
  // it.
  TailQuota plain;
  const auto st_size = fs::file_size(dir / "r.jsonl");
  {
    const int fd = ::open((dir / "r.jsonl").c_str(), O_RDONLY);
    // Stops the test before a failed open hands a bad descriptor to the scan.
    ASSERT_GE(fd, 0);
    // The backward scan starts from the size passed in, here the whole file, and fills `plain` as
    // a by-product of looking for the usage record.
    const auto usage = last_usage_before(fd, dir / "r.jsonl", st_size, ROLLOUT_CHUNK_SIZE, &plain);
    ::close(fd);
    // Turning the record into an optional count lets "no record" be compared with an empty
    // expectation, without dereferencing it.
    EXPECT_EQ(usage ? std::optional<std::int64_t>(usage->input) : std::nullopt, c.usage_input);
  }
  EXPECT_EQ(plain, c.expected);

  TailQuota held;
  // The same content held in memory, with no file or chunk edges involved.
  const auto held_usage = last_usage_in(content, &held);
  EXPECT_EQ(held_usage ? std::optional<std::int64_t>(held_usage->input) : std::nullopt, c.usage_input);
  EXPECT_EQ(held, c.expected);

  TailQuota compressed;
  // The empty braces leave the scan sizes at their defaults; the batch tests below set small ones.
  const auto usage = last_usage_from_compressed_rollout(dir / "c.jsonl.zst", {}, &compressed);
  EXPECT_EQ(usage ? std::optional<std::int64_t>(usage->input) : std::nullopt, c.usage_input);
  EXPECT_EQ(compressed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Quota, TailQuotaCases, testing::ValuesIn(tail_cases()));

// The compressed reader parses the lines it set aside in batches; a batch
// without an accepted record must not lose what the one before found, and
// a later batch with one replaces it. Small chunks and many usage lines put
// the batch edges anywhere.
TEST(TailQuota, CompressedBatchesAgreeWithBackwardScan) {
  TempDir dir;
  struct Variant {
    const char* why;
    // A refused line still parses as JSON and can date the tail or give windows; it just cannot be
    // the usage record.
    int refused_from;      // usage lines from here on are refused
    int null_from;         // and from here on have null windows
    const char* snapshot;  // the snapshot's time expected, if any
  };
  // Odd lines carry windows, even ones null windows (up to null_from).
  const Variant variants[] = {
      {"the last line has windows", 150, 150, "2026-12-14T15:02:29Z"},
      {"the last line has none, though earlier batches had", 150, 149, nullptr},
      {"the refused lines have none; the record has", 80, 80, "2026-12-14T15:01:19Z"},
      {"the refused last line and the record have none: earlier ones are not looked at", 149, 149, nullptr},
      {"refused lines with windows still give them", 80, 150, "2026-12-14T15:02:29Z"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.why);
    std::vector<std::string> lines;
    for (int i = 0; i < 150; ++i) {
      // Line i is stamped i seconds after 15:00:00, padded by hand: 149 gives minute 2 and second
      // 29, so 15:02:29. The fixed "0" before the minute holds for fewer than 600 lines.
      const std::string stamp = "2026-12-14T15:0" + std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") +
                                std::to_string(i % 60) + "Z";
      const bool refused = i >= v.refused_from;
      const std::string limits = i % 2 == 1 && i < v.null_from ? FULL_LIMITS : NULL_WINDOWS;
      std::string line = count_line(stamp, i + 1, limits);
      if (refused) line = test::replace_all(line, "\"input_tokens\":", "\"input_tokens\":\"x\",\"y\":");
      lines.push_back(line);
    }
    const std::string content = joined(lines);
    test::write_text(dir / "r.jsonl", content);
    test::write_compressed(dir / "c.jsonl.zst", content);
    TailQuota plain;
    const int fd = ::open((dir / "r.jsonl").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A chunk of 1024 bytes holds just a few of these lines, so many of them straddle a chunk edge
    // in the backward scan too.
    const auto plain_usage = last_usage_before(fd, dir / "r.jsonl", content.size(), 1024, &plain);
    ::close(fd);
    CompressedScanSizes sizes;
    // Both sizes are smaller than a single log line, so lines have to be put together from several
    // pieces.
    sizes.read_size = 97;
    sizes.output_size = 131;
    TailQuota compressed;
    const auto compressed_usage = last_usage_from_compressed_rollout(dir / "c.jsonl.zst", sizes, &compressed);
    ASSERT_TRUE(plain_usage.has_value());
    EXPECT_EQ(plain_usage->input, std::min(v.refused_from, 150));
    EXPECT_EQ(plain_usage, compressed_usage);
    EXPECT_EQ(plain, compressed);
    // The date is the last line's in every variant, even where that line is refused or has null
    // windows.
    EXPECT_EQ(plain.newest_count, at("2026-12-14T15:02:29Z"));
    // Must stop the test on a mismatch, since the snapshot is dereferenced below.
    ASSERT_EQ(plain.snapshot.has_value(), v.snapshot != nullptr);
    if (v.snapshot) {
      // All the lines with windows carry the same ones, so the time is what shows which line the
      // snapshot was taken from.
      EXPECT_EQ(plain.snapshot->recorded_at, at(v.snapshot));
      EXPECT_EQ(plain.snapshot->primary, P44);
    }
  }
}

// Undated last lines across the compressed reader's batch edges: the lines
// it walks on for the quota may lie in an earlier batch.
TEST(TailQuota, UndatedLastLinesAcrossBatches) {
  TempDir dir;
  // The values sit on both sides of the limit on undated lines. One or seven leave an even line as
  // the newest dated one, with null windows; two or eight leave an odd one, with windows; nine and
  // 40 are past the limit.
  for (int undated : {1, 2, 7, 8, 9, 40}) {
    SCOPED_TRACE(undated);
    std::vector<std::string> lines;
    for (int i = 0; i < 150; ++i) {
      const std::string stamp = "2026-12-14T15:0" + std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") +
                                std::to_string(i % 60) + "Z";
      std::string line = count_line(stamp, i + 1, i % 2 == 1 ? FULL_LIMITS : NULL_WINDOWS);
      // The member goes together with its comma, so the line remains valid JSON and an acceptable
      // usage record that merely has no date.
      if (i >= 150 - undated) line = test::replace_all(line, "\"timestamp\":\"" + stamp + "\",", "");
      lines.push_back(line);
    }
    const std::string content = joined(lines);
    test::write_text(dir / "r.jsonl", content);
    test::write_compressed(dir / "c.jsonl.zst", content);
    TailQuota plain;
    const int fd = ::open((dir / "r.jsonl").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto plain_usage = last_usage_before(fd, dir / "r.jsonl", content.size(), 1024, &plain);
    ::close(fd);
    // Repeats the comparison with a larger read size while the output pieces stay small, so
    // agreement must not depend on how the input is cut up.
    for (const std::size_t read_size : {std::size_t{97}, std::size_t{4096}}) {
      CompressedScanSizes sizes;
      sizes.read_size = read_size;
      sizes.output_size = 131;
      TailQuota compressed;
      const auto compressed_usage = last_usage_from_compressed_rollout(dir / "c.jsonl.zst", sizes, &compressed);
      EXPECT_EQ(plain_usage, compressed_usage);
      EXPECT_EQ(plain, compressed);
    }
    ASSERT_TRUE(plain_usage.has_value());
    // A missing timestamp does not stop a line from giving usage, so the last line's count is
    // expected for every value of `undated`.
    EXPECT_EQ(plain_usage->input, 150);
    if (undated > static_cast<int>(QUOTA_DATING_LINES)) {
      // Giving up leaves the tail wholly empty: neither a date nor a snapshot from the dated lines
      // further back.
      EXPECT_EQ(plain, TailQuota{});
      continue;
    }
    // The newest dated line, whose windows are null when it is an even one.
    const int newest = 149 - undated;
    // With one undated line the newest dated line is 148, even and so without windows; with two it
    // is 147, which has them.
    EXPECT_EQ(plain.newest_count.has_value(), true);
    EXPECT_EQ(plain.snapshot.has_value(), newest % 2 == 1);
  }
}

// --- the choice across logs ------------------------------------------------

TailQuota tail_with(const char* newest, const char* snapshot_stamp = nullptr, double percent = 1) {
  TailQuota tail;
  if (newest != nullptr) tail.newest_count = at(newest);
  if (snapshot_stamp != nullptr) tail.snapshot = snapshot_at(snapshot_stamp, QuotaWindow{percent, 300, 1});
  return tail;
}

TEST(FreshestQuota, ChoiceAcrossLogs) {
  struct Case {
    const char* why;
    std::vector<TailQuota> tails;
    std::optional<double> percent;  // of the snapshot chosen
  };
  // In the case with offsets, 16:30 at +02:00 is 14:30 UTC and so older than 15:00 UTC, although
  // its text sorts later. A newer tail without a snapshot beats an older one that has windows,
  // because outdated windows must not be shown as current.
  const Case cases[] = {
      {"no logs", {}, std::nullopt},
      {"the latest timestamp wins, whatever the order of the logs",
       {tail_with("2026-12-14T15:00:00Z", "2026-12-14T15:00:00Z", 1),
        tail_with("2026-12-14T16:00:00Z", "2026-12-14T16:00:00Z", 2),
        tail_with("2026-12-14T14:00:00Z", "2026-12-14T14:00:00Z", 3)},
       2},
      {"times compare as instants, not as text",
       {tail_with("2026-12-14T15:00:00Z", "2026-12-14T15:00:00Z", 1),
        tail_with("2026-12-14T16:30:00+02:00", "2026-12-14T16:30:00+02:00", 2)},
       1},
      {"the newest log ends with null windows: no snapshot",
       {tail_with("2026-12-14T15:00:00Z", "2026-12-14T15:00:00Z", 1), tail_with("2026-12-14T16:00:00Z")},
       std::nullopt},
      {"an older log without windows does not hide a newer snapshot",
       {tail_with("2026-12-14T14:00:00Z"), tail_with("2026-12-14T15:00:00Z", "2026-12-14T15:00:00Z", 1)},
       1},
      {"logs without any token_count line do not count",
       {tail_with(nullptr), tail_with("2026-12-14T15:00:00Z", "2026-12-14T15:00:00Z", 1), tail_with(nullptr)},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QuotaChoice choice;
    // Tails are added one by one in the order listed and the result is asked for at the end, so
    // the cases can vary the order.
    for (const TailQuota& tail : c.tails) choice.add(tail);
    const auto chosen = choice.result();
    // Presence is settled first. The primary window read below exists in every chosen snapshot,
    // because tail_with gives each snapshot one.
    ASSERT_EQ(chosen.has_value(), c.percent.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->primary->used_percent, *c.percent);
    }
  }
}

// Through the counting's own read: three sessions whose index order is not
// their time order, one of them compressed.
TEST(FreshestQuota, ReadWithTheSessions) {
  TempDir dir;
  struct Log {
    const char* id;
    std::string content;
    bool compressed;
  };
  const std::string weekly_20 = R"({"primary":null,"secondary":{"used_percent":20,"window_minutes":10080,"resets_at":1797695279}})";
  // Log b is the newest and sits in the middle, so neither the first nor the last entry of the
  // index is the right answer: a would give both windows, and c none at all.
  const Log logs[] = {
      {"a", joined({count_line("2026-12-14T15:00:00Z", 10, FULL_LIMITS)}), false},
      {"b", joined({count_line("2026-12-14T15:10:00Z", 10, weekly_20), other_line("2026-12-14T15:10:01Z")}), true},
      {"c", joined({count_line("2026-12-14T14:00:00Z", 10, NULL_WINDOWS)}), false},
  };
  std::string sql(test::threads_table_sql());
  for (const Log& log : logs) {
    const fs::path path = dir / (std::string("rollout-") + log.id + ".jsonl");
    // The index row below names the `.jsonl` path in either case, but for a compressed log only
    // the `.jsonl.zst` file exists, so the read has to find it from the plain name.
    if (log.compressed)
      test::write_compressed(fs::path(path.string() + ".zst"), log.content);
    else
      test::write_text(path, log.content);
    // The values are joined into the SQL unescaped, so ids and paths must not contain a single
    // quote. The 11 tokens in the row match the log's totals, 10 input and 1 output.
    sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
           "sandbox_policy, approval_mode, tokens_used, model) VALUES ('" +
           std::string(log.id) + "', '" + path.string() +
           "', 1797000000, 1797000000, 'cli', 'openai', '/w', 't', 'x', 'x', 11, 'gpt-5.5');\n";
  }
  test::make_database(dir / "state_5.sqlite", sql);
  // Filled in by hand, so the read goes to this test's database without a search for an index.
  IndexLocation location;
  location.path = dir / "state_5.sqlite";
  location.found = true;
  const SessionSpendReading reading = read_session_spend(location, std::nullopt);
  ASSERT_TRUE(reading.quota.has_value());
  EXPECT_EQ(reading.quota->recorded_at_text, "2026-12-14T15:10:00Z");
  // A window missing from the newest snapshot stays missing; the primary window of log a is not
  // borrowed to fill it.
  EXPECT_FALSE(reading.quota->primary.has_value());
  // The parentheses are needed: the preprocessor would take the commas inside the braces as
  // separators between macro arguments.
  EXPECT_EQ(reading.quota->secondary, (QuotaWindow{20.0, 10080, 1797695279}));

  // Read without the windows: none, and the same counts.
  const SessionSpendReading counts_only = read_session_spend(location, std::nullopt, false);
  EXPECT_FALSE(counts_only.quota.has_value());
  // The loop indexes both lists together, so their lengths have to agree before it runs.
  ASSERT_EQ(counts_only.sessions.size(), reading.sessions.size());
  for (std::size_t i = 0; i < reading.sessions.size(); ++i) {
    EXPECT_EQ(counts_only.sessions[i].tokens, reading.sessions[i].tokens);
    EXPECT_EQ(counts_only.sessions[i].split, reading.sessions[i].split);
    // Two empty splits would also compare equal, so this makes sure that the line above compared
    // real ones.
    EXPECT_TRUE(counts_only.sessions[i].split.has_value());
  }
}

// A log line stamped more than a day ahead of this machine's clock dates
// nothing; one within the day does.
TEST(RecordTime, FarFutureStampsAreNotCredible) {
  // Builds a stamp relative to the current clock, in whole seconds. It is formatted from UTC
  // fields, as the closing Z claims; local time would shift it by the machine's offset and could
  // carry it over the limit.
  const auto stamp = [](system_clock::duration ahead) {
    const std::time_t when = system_clock::to_time_t(system_clock::now() + ahead);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
  };
  struct Case {
    std::string stamp;
    bool dated;
  };
  // 23 and 26 hours lie on either side of the one-day limit with at least an hour to spare, so the
  // time the test itself takes cannot change a result.
  const Case cases[] = {{stamp(hours(1)), true}, {stamp(hours(23)), true}, {stamp(hours(26)), false},
                        {"9999-12-31T23:59:59Z", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    const auto line = try_parse_json(count_line(c.stamp, 5, FULL_LIMITS));
    ASSERT_TRUE(line.has_value());
    TailQuota tail;
    note_quota_line(*line, tail);
    EXPECT_EQ(tail.newest_count.has_value(), c.dated);
    // FULL_LIMITS is on every line here, so a missing snapshot means that the windows were dropped
    // along with the date that was not believed.
    EXPECT_EQ(tail.snapshot.has_value(), c.dated);
  }
}

}  // namespace
}  // namespace brelwick
