// One read of every session, narrowed to the days from a cut-off day on,
// against a read with that cut-off: the report's --days 1, 7 and 30 taken at
// a local midnight, on homes whose sessions go on over several local days,
// are resumed in other folders, change model and are forked, and on the
// homes the real client wrote; in three time zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "captured_home.h"
#include "client/index_location.h"
#include "counting/spend_range.h"
#include "counting/usage_read.h"
#include "reliability_fixture.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 24 * HOUR;
constexpr std::int64_t D0 = 1796860800;  // 2026-12-10 00:00 UTC

std::string stamp(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

std::string usage(std::int64_t input, std::int64_t cached, std::int64_t output) {
  return R"({"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached) +
         R"(,"output_tokens":)" + std::to_string(output) + R"(,"reasoning_output_tokens":0,"total_tokens":)" +
         std::to_string(input + output) + "}";
}

std::string meta(std::int64_t at, const std::string& id, const std::string& cwd, const std::string& extra = "") {
  return R"({"timestamp":")" + stamp(at) + R"(","type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" +
         cwd + R"(")" + extra + "}}\n";
}

std::string turn(std::int64_t at, const std::string& cwd, const std::string& model = "gpt-5.5") {
  return R"({"timestamp":")" + stamp(at) + R"(","type":"turn_context","payload":{"cwd":")" + cwd +
         R"(","model":")" + model + R"("}})" + "\n";
}

std::string count(std::int64_t at, std::int64_t input, std::int64_t cached, std::int64_t output) {
  return R"({"timestamp":")" + stamp(at) + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
         usage(input, cached, output) + R"(,"last_token_usage":)" + usage(1, 0, 1) + R"(},"rate_limits":null}})" +
         "\n";
}

std::string record(std::int64_t at, const std::string& thread, const std::string& own, const std::string& total) {
  return R"({"timestamp":")" + stamp(at) + R"(","type":"token_usage_record","payload":{"thread_id":")" + thread +
         R"(","response_id":"r","usage":)" + own + R"(,"thread_token_usage":)" + total + "}}\n";
}

struct Row {
  std::string id;
  std::string cwd;
  std::string model;
  std::int64_t created_at;
  std::int64_t updated_at;
  std::int64_t tokens_used;
  std::string log;
};

// Sessions over the days from 2026-12-10 to the 14th (UTC), some of them
// close to a midnight of one of the zones below and not of the others.
std::vector<Row> spread_sessions() {
  const std::string fork_base = R"(,"forked_from_id":"p","history_mode":"paginated","history_base":{"thread_id":"p","end_ordinal_exclusive":3,"end_byte_offset":1})";
  return {
      // Resumed the next day and three days later, in the same folder.
      {"resumed", "/w/a", "gpt-5.5", D0 + 10 * HOUR, D0 + 3 * DAY + 20 * HOUR, 660,
       meta(D0 + 10 * HOUR, "resumed", "/w/a") + turn(D0 + 10 * HOUR, "/w/a") + count(D0 + 10 * HOUR, 100, 40, 10) +
           turn(D0 + DAY + 3 * HOUR, "/w/a") + count(D0 + DAY + 3 * HOUR, 300, 120, 30) +
           turn(D0 + 3 * DAY + 20 * HOUR, "/w/a") + count(D0 + 3 * DAY + 20 * HOUR, 600, 300, 60)},
      // Resumed the next day in another folder on another model.
      {"moved", "/w/b", "gpt-5.5", D0 + DAY + 12 * HOUR, D0 + 2 * DAY + HOUR, 550,
       meta(D0 + DAY + 12 * HOUR, "moved", "/w/b") + turn(D0 + DAY + 12 * HOUR, "/w/b") +
           count(D0 + DAY + 12 * HOUR, 200, 50, 20) + turn(D0 + 2 * DAY + HOUR, "/w/c", "gpt-5.4") +
           count(D0 + 2 * DAY + HOUR, 500, 250, 50)},
      // A parent that goes on two days later, and its fork of the next day.
      {"p", "/w/a", "gpt-5.5", D0 + 2 * HOUR, D0 + 2 * DAY + 5 * HOUR, 330,
       meta(D0 + 2 * HOUR, "p", "/w/a") + turn(D0 + 2 * HOUR, "/w/a") + count(D0 + 2 * HOUR, 100, 40, 10) +
           turn(D0 + 2 * DAY + 5 * HOUR, "/w/a") + count(D0 + 2 * DAY + 5 * HOUR, 300, 120, 30)},
      {"f", "/w/a", "gpt-5.5", D0 + DAY + 6 * HOUR, D0 + 2 * DAY + 22 * HOUR, 400,
       meta(D0 + DAY + 6 * HOUR, "f", "/w/a", fork_base) + turn(D0 + DAY + 6 * HOUR, "/w/a") +
           record(D0 + DAY + 6 * HOUR, "f", usage(60, 20, 10), usage(160, 60, 20)) +
           count(D0 + DAY + 6 * HOUR, 160, 60, 20) + turn(D0 + 2 * DAY + 22 * HOUR, "/w/a") +
           count(D0 + 2 * DAY + 22 * HOUR, 350, 130, 50)},
      // Half an hour either side of midnight UTC.
      {"night", "/w/b", "gpt-5.4", D0 + 23 * HOUR + 1800, D0 + DAY + 1800, 230,
       meta(D0 + 23 * HOUR + 1800, "night", "/w/b") + turn(D0 + 23 * HOUR + 1800, "/w/b", "gpt-5.4") +
           count(D0 + 23 * HOUR + 1800, 100, 0, 10) + turn(D0 + DAY + 1800, "/w/b", "gpt-5.4") +
           count(D0 + DAY + 1800, 200, 100, 30)},
      // Over two days in a log that marks no turns: counted where created.
      {"unmarked", "/w/c", "gpt-5.5", D0 + 5 * HOUR, D0 + DAY + 5 * HOUR, 220,
       meta(D0 + 5 * HOUR, "unmarked", "/w/c") + count(D0 + 5 * HOUR, 100, 40, 10) +
           count(D0 + DAY + 5 * HOUR, 200, 80, 20)},
      // One response on one day.
      {"plain", "/w/d", "gpt-5.5", D0 + 3 * DAY + 9 * HOUR, D0 + 3 * DAY + 9 * HOUR, 55,
       meta(D0 + 3 * DAY + 9 * HOUR, "plain", "/w/d") + turn(D0 + 3 * DAY + 9 * HOUR, "/w/d") +
           count(D0 + 3 * DAY + 9 * HOUR, 50, 10, 5)},
  };
}

IndexLocation write_home(const fs::path& dir, const std::vector<Row>& rows) {
  std::string sql(threads_table_sql());
  for (const Row& r : rows) {
    const fs::path log = dir / ("rollout-" + r.id + ".jsonl");
    write_text(log, r.log);
    sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
           "sandbox_policy, approval_mode, tokens_used, model) VALUES ('" +
           r.id + "', '" + log.string() + "', " + std::to_string(r.created_at) + ", " + std::to_string(r.updated_at) +
           ", 'cli', 'openai', '" + r.cwd + "', 't', 'x', 'x', " + std::to_string(r.tokens_used) + ", '" + r.model +
           "');\n";
  }
  const fs::path index = dir / "state_5.sqlite";
  make_database(index, sql);
  IndexLocation location;
  location.path = index;
  location.found = true;
  return location;
}

DataLocation location_of(const IndexLocation& index) {
  DataLocation location;
  location.codex_home = index.path.parent_path();
  location.index = index;
  return location;
}

std::int64_t local_midnight(year_month_day day) {
  std::tm wanted{};
  wanted.tm_year = static_cast<int>(day.year()) - 1900;
  wanted.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
  wanted.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
  wanted.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&wanted));
}

// The local days the read has spend on: where sessions were created and
// where their shares were spent.
std::set<year_month_day> spend_days(const UsageRead& read) {
  std::set<year_month_day> days;
  for (const SessionSpend& s : read.sessions) {
    days.insert(local_date(s.row.created_at.value_or(0)));
    for (const SpendShare& share : s.shares) days.insert(local_date(share.spent_at));
  }
  return days;
}

// A session in a failure message.
std::string described(const SessionSpend& s) {
  std::string text = s.row.id.value_or("?") + (s.counted ? " counted " : " not counted ") + std::to_string(s.tokens);
  if (s.split)
    text += " (" + std::to_string(s.split->input) + "/" + std::to_string(s.split->cached_input) + "/" +
            std::to_string(s.split->output) + ")";
  for (const SpendShare& share : s.shares)
    text += " [" + share.cwd.value_or("") + " " + share.model + " " + stamp(share.spent_at) + " " +
            std::to_string(share.tokens) + "]";
  return text;
}

// The sessions in a failure message, in the order of their texts.
std::vector<std::string> described(const std::vector<SessionSpend>& sessions) {
  std::vector<std::string> texts;
  for (const SessionSpend& s : sessions) texts.push_back(described(s));
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::vector<ProjectSummary> by_project(std::vector<ProjectSummary> summaries) {
  std::sort(summaries.begin(), summaries.end(),
            [](const ProjectSummary& a, const ProjectSummary& b) { return a.project < b.project; });
  return summaries;
}

// For every cut-off day around the days of the read: the report's --days 1,
// 7 and 30 taken at that many days after the cut-off day's midnight start
// at that midnight, the viewer's named spans of 7 and 30 days start on that
// day, and the read narrowed to the days from it on equals the read with
// that cut-off, session by session and in every table.
void expect_narrowed_equals_cut_read(const IndexLocation& index) {
  const PriceTable& prices = DEFAULT_PRICES;
  const UsageRead whole = read_usage(location_of(index), prices, {});
  std::set<year_month_day> cut_days;
  for (const year_month_day& d : spend_days(whole)) {
    cut_days.insert(year_month_day{sys_days(d) - days{1}});
    cut_days.insert(d);
    cut_days.insert(year_month_day{sys_days(d) + days{1}});
  }
  ASSERT_FALSE(cut_days.empty());
  for (const year_month_day& day : cut_days) {
    const std::int64_t midnight = local_midnight(day);
    SCOPED_TRACE("cut-off " + stamp(midnight));
    std::optional<CutoffTime> cutoff;
    for (const int n : {1, 7, 30}) {
      const year_month_day today{sys_days(day) + days{n}};
      const system_clock::time_point now{seconds(local_midnight(today))};
      const CutoffTime at = cutoff_before(now, n);
      EXPECT_EQ(at, CutoffTime(seconds(midnight))) << "--days " << n;
      if (n != 1) {
        const RangePreset named = n == 7 ? RangePreset::last_7 : RangePreset::last_30;
        EXPECT_EQ(preset_range(named, local_date(local_midnight(today))).first, day) << "最近 " << n << " 天";
      }
      cutoff = at;
    }
    UsageReadOptions options;
    options.since = cutoff;
    const UsageRead cut = read_usage(location_of(index), prices, options);
    const DayRange range{day, std::nullopt};
    UsageRead narrowed = whole;
    narrow_to_range(narrowed, prices, range);
    // A cut read keeps the whole of a session created on or after its
    // cut-off, even what a revert carried over from a log of an earlier day;
    // the narrowed read shows no day before its first. Only such spend is
    // taken off the cut read before the two are compared.
    UsageRead expected = cut;
    const bool spent_before = std::any_of(cut.sessions.begin(), cut.sessions.end(), [&](const SessionSpend& s) {
      return std::any_of(s.shares.begin(), s.shares.end(),
                         [&](const SpendShare& share) { return local_date(share.spent_at) < day; });
    });
    if (spent_before) narrow_to_range(expected, prices, range);
    // The index gives the rows of a cut read in an order of its own, and
    // projects of equal cost keep the order of their first rows.
    EXPECT_EQ(described(narrowed.sessions), described(expected.sessions));
    EXPECT_EQ(by_project(narrowed.summaries), by_project(expected.summaries));
    EXPECT_EQ(narrowed.days, expected.days);
    EXPECT_EQ(narrowed.months, expected.months);
    EXPECT_EQ(narrowed.totals.sessions, expected.totals.sessions);
    EXPECT_EQ(narrowed.totals.tokens, expected.totals.tokens);
    EXPECT_DOUBLE_EQ(narrowed.totals.cost, expected.totals.cost);
    EXPECT_EQ(build_model_summary(narrowed.sessions, prices), build_model_summary(expected.sessions, prices));
  }
}

const char* const ZONES[] = {"UTC", "Asia/Shanghai", "America/New_York"};

TEST(RangeRead, SessionsOverSeveralDaysEqualACutRead) {
  TempDir dir;
  const IndexLocation index = write_home(dir.path(), spread_sessions());
  for (const char* zone : ZONES) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone time_zone(zone);
    expect_narrowed_equals_cut_read(index);
  }
}

class RangeReadCaptured : public testing::TestWithParam<const char*> {};

// The homes the real client wrote, in the zones above and in the one each
// was captured in (the later-day kinds cross a midnight there).
TEST_P(RangeReadCaptured, EqualsACutRead) {
  CapturedHome captured(GetParam());
  const IndexLocation index = locate_data(captured.home(), LookupEnvironment::from_process()).index;
  ASSERT_TRUE(index.found);
  std::vector<std::string> zones(std::begin(ZONES), std::end(ZONES));
  const std::string& truth = captured.truth_text();
  if (const auto at = truth.find("\"zone\": \""); at != std::string::npos) {
    const auto from = at + 9;
    zones.push_back(truth.substr(from, truth.find('"', from) - from));
  }
  for (const std::string& zone : zones) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone time_zone(zone);
    expect_narrowed_equals_cut_read(index);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RangeReadCaptured, testing::ValuesIn(CAPTURED_HOME_KINDS),
                         [](const testing::TestParamInfo<const char*>& kind) {
                           return captured_home_test_name(kind.param);
                         });

}  // namespace
}  // namespace brelwick::test
