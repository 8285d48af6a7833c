// Own spend of forks, subagents and sessions resumed in another folder, on
// small homes whose logs are shaped like the client's.
#include "counting/session_spend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/rollout_lineage.h"
#include "client/rollout_scan_internal.h"
#include "fixture.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string usage_json(std::int64_t input, std::int64_t cached, std::int64_t output) {
  return R"({"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached) +
         R"(,"output_tokens":)" + std::to_string(output) + R"(,"reasoning_output_tokens":0,"total_tokens":)" +
         std::to_string(input + output) + "}";
}

std::string meta(const std::string& id, const std::string& cwd, const std::string& extra = "") {
  return R"({"timestamp":"2026-12-14T10:00:00.000Z","type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + R"(","base_instructions":{"text":")" + std::string(3000, 'i') + R"("})" + extra +
         "}}";
}

std::string count(std::int64_t input, std::int64_t cached, std::int64_t output) {
  return R"({"timestamp":"2026-12-14T10:00:01.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
         usage_json(input, cached, output) + R"(,"last_token_usage":)" + usage_json(1, 0, 1) +
         R"(},"rate_limits":null}})";
}

std::string record(const std::string& thread, const std::string& usage, const std::string& thread_usage) {
  return R"({"timestamp":"2026-12-14T10:00:01.000Z","type":"token_usage_record","payload":{"thread_id":")" +
         thread + R"(","response_id":"resp_1","usage":)" + usage + R"(,"thread_token_usage":)" + thread_usage + "}}";
}

std::string turn(const std::string& cwd) {
  return R"({"timestamp":"2026-12-14T10:00:00.500Z","type":"turn_context","payload":{"cwd":")" + cwd +
         R"(","model":"gpt-5.5"}})";
}

std::string lines(std::initializer_list<std::string> list) {
  std::string text;
  for (const std::string& line : list) text += line + "\n";
  return text;
}

struct Session {
  std::string id;
  std::string cwd;
  std::int64_t tokens_used;
  std::string log;  // empty: the row names a log that does not exist
  std::string source = "cli";
};

struct Expected {
  std::string id;
  std::int64_t tokens;
  std::optional<UsageDetail> split;
  SessionKind kind;
  std::optional<std::string> parent;
  std::vector<ProjectShare> elsewhere = {};
};

struct Case {
  const char* why;
  std::vector<Session> sessions;
  std::vector<Expected> expected;
  std::int64_t unresolved = 0;
};

// The parent of the fork cases: two responses, 100 + 10 then 200 + 20.
const std::string PARENT_LOG = lines({meta("p", "/w/a"), turn("/w/a"), count(100, 40, 10), count(100, 40, 10),
                                      turn("/w/a"), count(300, 120, 30)});
// Where the parent's log stands after its first response (and its repeat).
std::size_t after_first_response() {
  return lines({meta("p", "/w/a"), turn("/w/a"), count(100, 40, 10), count(100, 40, 10)}).size();
}

std::string history_base(std::size_t offset) {
  return R"(,"forked_from_id":"p","history_mode":"paginated","history_base":{"thread_id":"p","end_ordinal_exclusive":4,"end_byte_offset":)" +
         std::to_string(offset) + "}";
}

std::vector<Case> cases() {
  const std::string subagent_source = R"({"subagent":{"thread_spawn":{"parent_thread_id":"p","depth":1}}})";
  return {
      {"a session without fork marks is read as it stands",
       {{"p", "/w/a", 330, PARENT_LOG}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt}}},
      {"a fork's first usage record gives what it inherited",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"f", "/w/a", 400, lines({meta("f", "/w/a", history_base(after_first_response())), turn("/w/a"),
                                  record("f", usage_json(60, 20, 10), usage_json(160, 60, 20)),
                                  count(160, 60, 20), turn("/w/a"), count(350, 130, 50)})}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"f", 290, UsageDetail{250, 90, 40}, SessionKind::fork, "p"}}},
      {"without a record, the parent's log cut where the fork's history ends",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"f", "/w/a", 400, lines({meta("f", "/w/a", history_base(after_first_response())), turn("/w/a"),
                                  count(350, 130, 50)})}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"f", 290, UsageDetail{250, 90, 40}, SessionKind::fork, "p"}}},
      {"a legacy fork shares the parent's totals from the start",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"f", "/w/a", 500, lines({meta("f", "/w/a", R"(,"forked_from_id":"p")"), meta("p", "/w/a"), turn("/w/a"),
                                  count(100, 40, 10), count(100, 40, 10), turn("/w/a"), count(450, 100, 50)})}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"f", 390, UsageDetail{350, 60, 40}, SessionKind::fork, "p"}}},
      {"a subagent given its parent's history starts from 0",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"s", "/w/a", 77, lines({meta("s", "/w/a", R"(,"forked_from_id":"p","source":)" + subagent_source),
                                 meta("p", "/w/b"), turn("/w/a"), count(70, 0, 7)}),
         subagent_source}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"s", 77, UsageDetail{70, 0, 7}, SessionKind::subagent, "p"}}},
      {"a fork whose parent's log is gone is counted whole and reported",
       {{"p", "/w/a", 330, ""},
        {"f", "/w/a", 400, lines({meta("f", "/w/a", history_base(500)), turn("/w/a"), count(350, 130, 50)})}},
       {{"p", 330, std::nullopt, SessionKind::session, std::nullopt},
        {"f", 400, UsageDetail{350, 130, 50}, SessionKind::fork, "p"}},
       1},
      {"a session resumed in another folder leaves its earlier turns where they ran",
       {{"m", "/w/B", 440, lines({meta("m", "/w/a"), count(10, 0, 0), turn("/W/A"), count(100, 40, 10),
                                  turn("/w/B"), count(300, 100, 40), turn("/w/c"), count(400, 150, 40)})}},
       {{"m", 440, UsageDetail{400, 150, 40}, SessionKind::session, std::nullopt,
         {ProjectShare{"/W/A", 100, UsageDetail{90, 40, 10}}, ProjectShare{"/w/c", 100, UsageDetail{100, 50, 0}}}}}},
      {"a session whose folder differs only in case has not moved",
       {{"m", "/W/A", 110, lines({meta("m", "/w/a"), turn("/w/b"), count(100, 40, 10)})}},
       {{"m", 110, UsageDetail{100, 40, 10}, SessionKind::session, std::nullopt}}},
  };
}

class SessionSpendCases : public testing::TestWithParam<Case> {};

TEST_P(SessionSpendCases, OwnSpend) {
  const Case& c = GetParam();
  TempDir dir;
  std::string sql(test::threads_table_sql());
  for (const Session& s : c.sessions) {
    const fs::path log = dir.path() / ("rollout-" + s.id + ".jsonl");
    if (!s.log.empty()) test::write_text(log, s.log);
    sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
           "sandbox_policy, approval_mode, tokens_used, model) VALUES ('" +
           s.id + "', '" + log.string() + "', 1797000000, 1797000000, '" + s.source + "', 'openai', '" + s.cwd +
           "', 't', 'x', 'x', " + std::to_string(s.tokens_used) + ", 'gpt-5.5');\n";
  }
  const fs::path index = dir.path() / "state_5.sqlite";
  test::make_database(index, sql);
  IndexLocation location;
  location.path = index;
  location.found = true;

  const SessionSpendReading reading = read_session_spend(location, std::nullopt);
  EXPECT_EQ(reading.unresolved_forks, c.unresolved);
  ASSERT_EQ(reading.sessions.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    const Expected& e = c.expected[i];
    const SessionSpend& got = reading.sessions[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(got.row.id, e.id);
    EXPECT_EQ(got.tokens, e.tokens);
    EXPECT_EQ(got.split, e.split);
    EXPECT_EQ(got.kind, e.kind);
    EXPECT_EQ(got.parent_id, e.parent);
    EXPECT_EQ(got.elsewhere, e.elsewhere);
  }
}

INSTANTIATE_TEST_SUITE_P(Lineage, SessionSpendCases, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return "case_" + std::to_string(param.index); });

// The head is taken from the first line; a header longer than the usual
// read is still read whole, and a record beyond the usual read is not
// looked for.
TEST(RolloutHead, FirstLineAndBoundedRecordSearch) {
  const std::string long_meta = meta("f", "/w/a", history_base(7) + R"(,"pad":")" + std::string(200000, 'x') + "\"");
  const std::string rec = record("f", usage_json(5, 0, 1), usage_json(15, 0, 3));
  struct HeadCase {
    const char* why;
    std::string text;
    bool forked;
    bool recorded;
  };
  const HeadCase head_cases[] = {
      {"short header, record near", lines({meta("f", "/w/a", history_base(7)), rec}), true, true},
      {"a copy of another header second is not the session's", lines({meta("f", "/w/a"), meta("p", "/w/b", history_base(7))}),
       false, false},
      {"long header", lines({long_meta, rec}), true, false},
      {"record of another session", lines({meta("f", "/w/a", history_base(7)), record("p", usage_json(5, 0, 1), usage_json(15, 0, 3))}),
       true, false},
      {"torn header", meta("f", "/w/a", history_base(7)).substr(0, 100), false, false},
  };
  for (const HeadCase& c : head_cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const fs::path log = dir.path() / "r.jsonl";
    test::write_text(log, c.text);
    const RolloutFacts facts = read_rollout_facts(log);
    EXPECT_EQ(facts.head.forked(), c.forked);
    EXPECT_EQ(facts.head.recorded_baseline.has_value(), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(*facts.head.recorded_baseline, (TokenTotals{UsageDetail{10, 0, 2}, 12}));
    }
  }
}

// The cut at a fork point is a byte offset into the parent's log; a line
// too long to be read (junk past the record line limit) still counts its
// bytes, so the records after it are placed where they really are, in
// either form of the log.
TEST(TotalsBefore, CutCountsTheBytesOfLinesTooLongToRead) {
  const std::string junk = R"({"type":"response_item","payload":{"output":")" + std::string(MAX_RECORD_LINE + 16, 'j') + "\"}}";
  const std::string head = lines({meta("p", "/w/a"), count(100, 40, 10)});
  struct CutCase {
    const char* why;
    std::string before_cut;  // the log up to the fork point
    std::string after_cut;   // the parent's lines written after it
    TokenTotals expected;
  };
  const CutCase cut_cases[] = {
      {"long line before the cut, a response after it",
       head + lines({junk, count(200, 80, 20)}), lines({count(300, 120, 30)}), TokenTotals{UsageDetail{200, 80, 20}, 220}},
      {"cut just before the long line",
       head, lines({junk, count(200, 80, 20), count(300, 120, 30)}), TokenTotals{UsageDetail{100, 40, 10}, 110}},
      {"long line cut by a CR LF pair",
       head + junk + "\r\n" + count(200, 80, 20) + "\r\n", lines({count(300, 120, 30)}),
       TokenTotals{UsageDetail{200, 80, 20}, 220}},
  };
  for (const CutCase& c : cut_cases) {
    for (const bool compressed : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (compressed ? ", compressed" : ", plain"));
      TempDir dir;
      const fs::path log = dir.path() / "rollout-p.jsonl";
      const std::string text = c.before_cut + c.after_cut;
      if (compressed)
        test::write_compressed(fs::path(log.string() + ".zst"), text);
      else
        test::write_text(log, text);
      const std::optional<TokenTotals> got = totals_before(log, c.before_cut.size());
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    }
  }
}

}  // namespace
}  // namespace brelwick
