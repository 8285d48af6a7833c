// Own spend of forks, subagents and sessions resumed in another folder, on
// small homes whose logs are shaped like the client's.
#include "counting/session_spend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/rollout_reader.h"
#include "client/rollout_turns.h"
#include "client/rollout_scan_internal.h"
#include "fixture.h"

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds small homes on disk, an index database plus one JSONL log per session, and checks what
// the spend reader makes of them. The string helpers write single log lines, lines() joins them,
// and make_home() lays out the logs and inserts the rows, so it must run before any read. The
// table of cases then compares each session's tokens, split, kind, parent and shares in row order.
// Later tests take the same pieces to check a cut-off in time, how often a parent's log is opened,
// and that threads and block sizes leave the result alone. The last two go below that, to a log's
// head and to its totals at a byte offset.
std::string usage_json(std::int64_t input, std::int64_t cached, std::int64_t output) {
  // The total is input plus output. Cached tokens are already part of the input, so they are not
  // added again: 100, 40, 10 gives a total of 110, the figure that the cases use for a first
  // response.
  return R"({"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached) +
         R"(,"output_tokens":)" + std::to_string(output) + R"(,"reasoning_output_tokens":0,"total_tokens":)" +
         std::to_string(input + output) + "}";
}

// `extra` goes inside the payload, after the last field, so it must start with a comma and leave
// the closing braces to this function. The 3000 letters of instructions stand before it, which
// puts the fork marks thousands of bytes into the line: a reader that took only a short piece of
// the header would not see them.
std::string meta(const std::string& id, const std::string& cwd, const std::string& extra = "") {
  return R"({"timestamp":"2026-12-14T10:00:00.000Z","type":"session_meta","payload":{"id":")" + id +
         R"(","cwd":")" + cwd + R"(","base_instructions":{"text":")" + std::string(3000, 'i') + R"("})" + extra +
         "}}";
}

// When the count lines below were written, and the rows created.
constexpr std::int64_t COUNT_TIME = 1797242401;

// The numbers are the running totals of the session, not the cost of one response: 100, 40, 10
// followed by 300, 120, 30 means a second response of 200, 80, 20. last_token_usage is a fixed 1,
// 0, 1 that fits none of these steps, so code that added up the last usages would miss the
// expected figures. A repeated line adds nothing.
std::string count(std::int64_t input, std::int64_t cached, std::int64_t output) {
  return R"({"timestamp":"2026-12-14T10:00:01.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
         usage_json(input, cached, output) + R"(,"last_token_usage":)" + usage_json(1, 0, 1) +
         R"(},"rate_limits":null}})";
}

// `usage` is one response and `thread_usage` the thread's total with that response in it, so their
// difference is what the thread held before. For 60, 20, 10 within 160, 60, 20 that is 100, 40,
// 10, a fork's inheritance of 110 tokens.
std::string record(const std::string& thread, const std::string& usage, const std::string& thread_usage) {
  return R"({"timestamp":"2026-12-14T10:00:01.000Z","type":"token_usage_record","payload":{"thread_id":")" +
         thread + R"(","response_id":"resp_1","usage":)" + usage + R"(,"thread_token_usage":)" + thread_usage + "}}";
}

// Names the folder and model for the counts that follow it, until the next such line. A count with
// no turn line before it belongs to no marked turn.
std::string turn(const std::string& cwd, const std::string& model = "gpt-5.5") {
  return R"({"timestamp":"2026-12-14T10:00:00.500Z","type":"turn_context","payload":{"cwd":")" + cwd +
         R"(","model":")" + model + R"("}})";
}

// A token_count line written at `stamp`.
std::string count_at(const std::string& stamp, std::int64_t input, std::int64_t cached, std::int64_t output) {
  return R"({"timestamp":")" + stamp + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
         usage_json(input, cached, output) + R"(,"last_token_usage":)" + usage_json(1, 0, 1) +
         R"(},"rate_limits":null}})";
}

// Each line gets its own break, the last one too, so the size of the result is the offset of the
// byte just after that break. The cut offsets below depend on this.
std::string lines(std::initializer_list<std::string> list) {
  std::string text;
  for (const std::string& line : list) text += line + "\n";
  return text;
}

// A log that is a directory.
const std::string DIRECTORY = "<directory>";

// One index row and the log it names. The cases fill it by position, so a new field belongs at the
// end with a default; one put in the middle would shift the values of the longer entries.
struct Session {
  std::string id;
  std::string cwd;
  // The total the index holds, which the log need not agree with: some cases set it below or above
  // the log's last count on purpose.
  std::int64_t tokens_used;
  std::string log;  // empty: the row names a log that does not exist
  std::string source = "cli";
  std::string file = "";    // the log's file name; rollout-<id>.jsonl when empty
  bool compressed = false;  // only the log's compressed form is written
  // 10:00:00, the same second as the header line's stamp and one second before the default count
  // lines.
  std::int64_t created_at = COUNT_TIME - 1;
  std::int64_t updated_at = COUNT_TIME - 1;
  // The model the row names. Turns made with another one are expected as shares of their own.
  std::string model = "gpt-5.5";
  bool indexed = true;  // false: a log on disk that no row names
};

// What one row should give. Entries stand in the order of the indexed rows; a log with no row has
// no entry of its own, though its spend may show up in another's.
struct Expected {
  std::string id;
  std::int64_t tokens;
  // Nothing when no log could be read, since the index holds a total but no breakdown.
  std::optional<UsageDetail> split;
  SessionKind kind;
  std::optional<std::string> parent;
  // The parts of `tokens` that belong to another folder, model or day than the row's. They are
  // included in `tokens`, not added to it.
  std::vector<SpendShare> shares = {};
};

struct Case {
  const char* why;
  std::vector<Session> sessions;
  std::vector<Expected> expected;
  // Forks whose inherited total could not be found. Such a fork keeps its whole total, so this
  // count is the sign that the total may hold some of the parent's spend.
  std::int64_t unresolved = 0;
};

// The parent of the fork cases: two responses, 100 + 10 then 200 + 20.
const std::string PARENT_LOG = lines({meta("p", "/w/a"), turn("/w/a"), count(100, 40, 10), count(100, 40, 10),
                                      turn("/w/a"), count(300, 120, 30)});
// Where the parent's log stands after its first response (and its repeat).
std::size_t after_first_response() {
  // These lines must stay the same, byte for byte, as the first four of PARENT_LOG. The offset is
  // then just past the repeated count, where the parent's totals are 100, 40, 10, and the second
  // response lies beyond it.
  return lines({meta("p", "/w/a"), turn("/w/a"), count(100, 40, 10), count(100, 40, 10)}).size();
}

// Where the line break after the parent's first usage record stands.
std::size_t first_record_break() { return lines({meta("p", "/w/a"), turn("/w/a"), count(100, 40, 10)}).size() - 1; }

// The next day, in the zone the tests run in (UTC).
const std::string NEXT_DAY = "2026-12-15T09:00:00.000Z";
// 10:00:00 plus 23 hours is 09:00:00 the next day, the same instant as NEXT_DAY. The two must be
// changed together, because the log line carries the text and the expected share the number.
constexpr std::int64_t NEXT_DAY_TIME = COUNT_TIME - 1 + 23 * 3600;

// A session log rewound after its first response: two responses, the
// second of which the rewind dropped from the history.
const std::string REWOUND_LOG = lines({meta("sess-r", "/w/a"), turn("/w/a"), count(100, 40, 10), turn("/w/a"),
                                       count(300, 120, 30)});
// Repeats the first three lines of REWOUND_LOG, and must change with them. Past this offset lie
// the second turn and its count, the 220 tokens that the rewind dropped from the history but that
// were still spent.
std::size_t after_first_rewound_response() {
  return lines({meta("sess-r", "/w/a"), turn("/w/a"), count(100, 40, 10)}).size();
}

// The history base names the session's own id and there is no forked_from_id, which is why the
// result is expected to be a session without a parent and not a fork.
std::string rewind_base(const std::string& id, std::size_t offset) {
  return R"(,"history_mode":"paginated","history_base":{"thread_id":")" + id +
         R"(","end_ordinal_exclusive":3,"end_byte_offset":)" + std::to_string(offset) + "}";
}

// Marks a fork of "p" whose history ends at `offset` in the parent's log. The ordinal stays 4
// whatever the offset, yet cuts one byte apart are expected to give 290 and 400 tokens, so the
// byte offset is what decides.
std::string history_base(std::size_t offset) {
  return R"(,"forked_from_id":"p","history_mode":"paginated","history_base":{"thread_id":"p","end_ordinal_exclusive":4,"end_byte_offset":)" +
         std::to_string(offset) + "}";
}

// In the fork cases the expected tokens are the index total less what was inherited: 400 - 110 =
// 290, with a split of 350 - 100, 130 - 40 and 50 - 10. A cut one byte too early inherits nothing
// and leaves 400. When the index says 100 against 110 inherited, the tokens stop at 0 while the
// split still comes from the log, 60, 20, 10.
std::vector<Case> cases() {
  // Used both in the log's header and as the row's source. The header also carries forked_from_id,
  // but the subagent's own counts begin at 0, so its 70 + 7 stay whole; taking the parent's 110
  // off would be wrong here.
  const std::string subagent_source = R"({"subagent":{"thread_spawn":{"parent_thread_id":"p","depth":1}}})";
  // The rewind adds two logs up. The new one ends at 250, 100, 25, which includes the 100, 40, 10
  // kept from before the cut; the old one spent 200, 80, 20 after that cut. So 275 + 220 = 495,
  // split 450, 180, 45. In the moved session, the turn in /W/A is worth 100 - 10 input, 40 cached
  // and 10 output, because the count of 10 before any turn is not part of it.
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
      // The cut is the offset of the line break that ends the fork's last
      // inherited line: a record ending there is inherited, one ending a
      // byte later is not.
      {"a cut right at a record's line break inherits that record",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"f", "/w/a", 400, lines({meta("f", "/w/a", history_base(first_record_break())), turn("/w/a"),
                                  count(350, 130, 50)})}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"f", 290, UsageDetail{250, 90, 40}, SessionKind::fork, "p"}}},
      {"a cut a byte before a record's line break inherits nothing of it",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"f", "/w/a", 400, lines({meta("f", "/w/a", history_base(first_record_break() - 1)), turn("/w/a"),
                                  count(350, 130, 50)})}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"f", 400, UsageDetail{350, 130, 50}, SessionKind::fork, "p"}}},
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
         {SpendShare{"/W/A", "gpt-5.5", COUNT_TIME, 100, UsageDetail{90, 40, 10}},
          SpendShare{"/w/c", "gpt-5.5", COUNT_TIME, 100, UsageDetail{100, 50, 0}}}}}},
      {"a session whose folder differs only in case has not moved",
       {{"m", "/W/A", 110, lines({meta("m", "/w/a"), turn("/w/b"), count(100, 40, 10)})}},
       {{"m", 110, UsageDetail{100, 40, 10}, SessionKind::session, std::nullopt}}},
      {"nor one whose index folder ends in a separator",
       {{"m", "/w/a/", 110, lines({meta("m", "/w/a"), turn("/w/a"), count(100, 40, 10)})}},
       {{"m", 110, UsageDetail{100, 40, 10}, SessionKind::session, std::nullopt}}},
      {"a session that changed model has each turn priced at its own",
       {{"m", "/w/a", 330,
         lines({meta("m", "/w/a"), turn("/w/a", "gpt-5.5"), count(100, 40, 10), turn("/w/a", "gpt-5.4"),
                count(300, 120, 30)}),
         "cli", "", false, COUNT_TIME - 1, COUNT_TIME - 1, "gpt-5.4"}},
       {{"m", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt,
         {SpendShare{"/w/a", "gpt-5.5", COUNT_TIME, 110, UsageDetail{100, 40, 10}}}}}},
      {"a session resumed the next day spends that day",
       {{"d", "/w/a", 330,
         lines({meta("d", "/w/a"), turn("/w/a"), count(100, 40, 10), turn("/w/a"), count_at(NEXT_DAY, 300, 120, 30)}),
         "cli", "", false, COUNT_TIME - 1, NEXT_DAY_TIME}},
       {{"d", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt,
         {SpendShare{"/w/a", "gpt-5.5", NEXT_DAY_TIME, 220, UsageDetail{200, 80, 20}}}}}},
      {"a log ahead of the index counts what the log says",
       {{"d", "/w/a", 200,
         lines({meta("d", "/w/a"), turn("/w/a"), count(100, 40, 10), turn("/w/a"), count_at(NEXT_DAY, 300, 120, 30)}),
         "cli", "", false, COUNT_TIME - 1, NEXT_DAY_TIME}},
       {{"d", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt,
         {SpendShare{"/w/a", "gpt-5.5", NEXT_DAY_TIME, 220, UsageDetail{200, 80, 20}}}}}},
      {"a log behind the index leaves the rest where the session is counted",
       {{"d", "/w/a", 500,
         lines({meta("d", "/w/a"), turn("/w/a"), count(100, 40, 10), turn("/w/a"), count_at(NEXT_DAY, 300, 120, 30)}),
         "cli", "", false, COUNT_TIME - 1, NEXT_DAY_TIME}},
       {{"d", 500, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt,
         {SpendShare{"/w/a", "gpt-5.5", NEXT_DAY_TIME, 220, UsageDetail{200, 80, 20}}}}}},
      {"a rewind keeps what was spent before it, the reverted turns too",
       {{"sess-r", "/w/a", 0, REWOUND_LOG, "cli", "rollout-2026-12-14T10-00-00-sess-r.jsonl", false, COUNT_TIME - 1,
         COUNT_TIME - 1, "gpt-5.5", false},
        {"sess-r", "/w/a", 275,
         lines({meta("sess-r", "/w/a", rewind_base("sess-r", after_first_rewound_response())), turn("/w/a"),
                count(250, 100, 25)}),
         "cli", "rollout-2026-12-14T11-00-00-sess-r_rev.jsonl"}},
       {{"sess-r", 495, UsageDetail{450, 180, 45}, SessionKind::session, std::nullopt}}},
      {"a fork's usage record larger than its thread's totals is passed over",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"f", "/w/a", 400, lines({meta("f", "/w/a", history_base(after_first_response())), turn("/w/a"),
                                  record("f", usage_json(600, 20, 10), usage_json(160, 60, 20)),
                                  count(160, 60, 20), turn("/w/a"), count(350, 130, 50)})}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"f", 290, UsageDetail{250, 90, 40}, SessionKind::fork, "p"}}},
      {"a parent that cannot be read leaves its fork unresolved",
       {{"p", "/w/a", 330, DIRECTORY},
        {"f", "/w/a", 400, lines({meta("f", "/w/a", history_base(500)), turn("/w/a"), count(350, 130, 50)})}},
       {{"p", 330, std::nullopt, SessionKind::session, std::nullopt},
        {"f", 400, UsageDetail{350, 130, 50}, SessionKind::fork, "p"}},
       1},
      {"a moved fork's turns elsewhere start from what it inherited",
       {{"p", "/w/a", 330, PARENT_LOG},
        {"f", "/w/B", 400, lines({meta("f", "/w/a", history_base(after_first_response())), turn("/w/a"),
                                  count(160, 60, 20), turn("/w/B"), count(350, 130, 50)})}},
       {{"p", 330, UsageDetail{300, 120, 30}, SessionKind::session, std::nullopt},
        {"f", 290, UsageDetail{250, 90, 40}, SessionKind::fork, "p",
         {SpendShare{"/w/a", "gpt-5.5", COUNT_TIME, 70, UsageDetail{60, 20, 10}}}}}},
      {"a fork whose index total is below what it inherited counts 0, not less",
       {{"f", "/w/a", 100, lines({meta("f", "/w/a", history_base(7)), turn("/w/a"),
                                  record("f", usage_json(60, 20, 10), usage_json(160, 60, 20)), count(160, 60, 20)})}},
       {{"f", 0, UsageDetail{60, 20, 10}, SessionKind::fork, "p"}}},
      {"rows sharing an id take the detail of the last one that has one",
       {{"x", "/w/a", 110, lines({meta("x", "/w/a"), count(100, 40, 10)}), "cli", "rollout-x1.jsonl"},
        {"x", "/w/b", 220, lines({meta("x", "/w/b"), count(200, 80, 20)}), "cli", "rollout-x2.jsonl"},
        {"x", "/w/c", 50, "", "cli", "rollout-x3.jsonl"}},
       {{"x", 110, UsageDetail{200, 80, 20}, SessionKind::session, std::nullopt},
        {"x", 220, UsageDetail{200, 80, 20}, SessionKind::session, std::nullopt},
        {"x", 50, UsageDetail{200, 80, 20}, SessionKind::session, std::nullopt}}},
  };
}

class SessionSpendCases : public testing::TestWithParam<Case> {};

// A home of the given rows in `dir`; rows naming the same file share it.
IndexLocation make_home(const fs::path& dir, const std::vector<Session>& sessions) {
  // The replacement needs this exact wording in the table's SQL. If the wording changes, the text
  // is left as it is, and SQLite refuses the second row of the case where three rows share an id.
  std::string sql(test::threads_table_sql());
  // The index is input this program does not control: rows may share an id.
  if (const std::size_t key = sql.find("id TEXT PRIMARY KEY"); key != std::string::npos)
    sql.replace(key, std::string_view("id TEXT PRIMARY KEY").size(), "id TEXT");
  for (const Session& s : sessions) {
    // The path is worked out even when nothing is written there. A row can thus name a log that
    // does not exist, or the plain name of a log that exists only with .zst added.
    const fs::path log = dir / (s.file.empty() ? "rollout-" + s.id + ".jsonl" : s.file);
    // This has to come before the check for an empty log: the marker is ordinary text and would
    // otherwise be written out as the content of a file.
    if (s.log == DIRECTORY)
      fs::create_directories(log);
    else if (s.compressed)
      test::write_compressed(fs::path(log.string() + ".zst"), s.log);
    else if (!s.log.empty())
      test::write_text(log, s.log);
    // Skipped only after the log is on disk, so an unindexed session still leaves a file for the
    // reader to come across, as the rewind case needs.
    if (!s.indexed) continue;
    // The values are joined into the statement as they stand, so a home must not hold a single
    // quote in an id, folder, source or model. The subagent's JSON source fits because it has
    // double quotes only.
    sql += "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, "
           "sandbox_policy, approval_mode, tokens_used, model) VALUES ('" +
           s.id + "', '" + log.string() + "', " + std::to_string(s.created_at) + ", " + std::to_string(s.updated_at) +
           ", '" + s.source + "', 'openai', '" + s.cwd + "', 't', 'x', 'x', " + std::to_string(s.tokens_used) + ", '" +
           s.model + "');\n";
  }
  const fs::path index = dir / "state_5.sqlite";
  test::make_database(index, sql);
  IndexLocation location;
  location.path = index;
  // Set by hand, as no search for the index takes place here.
  location.found = true;
  return location;
}

TEST_P(SessionSpendCases, OwnSpend) {
  const Case& c = GetParam();
  TempDir dir;
  const IndexLocation location = make_home(dir.path(), c.sessions);

  // No cut-off in time, so every indexed row should come back, including those with nothing left
  // to count.
  const SessionSpendReading reading = read_session_spend(location, std::nullopt);
  EXPECT_EQ(reading.unresolved_forks, c.unresolved);
  // Stops the test on a mismatch, since the loop reads both lists at the same index.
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
    // Compares order as well as content: shares are expected in the order their turns stand in the
    // log.
    EXPECT_EQ(got.shares, e.shares);
  }
}

// The name comes from the position in the table, since a test name cannot hold the spaces and
// punctuation of `why`. A case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Lineage, SessionSpendCases, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return "case_" + std::to_string(param.index); });

// With a cut-off, a session created before it that spent within it brings
// that spend alone, and is not counted as a session again; one whose log
// marks no turns, or that spent nothing within it, is left out as before.
TEST(SessionSpendWindow, SpendWithinTheWindowOfOlderSessions) {
  // 10:00:00 on the 12th, the same instant as `earlier` below, so the old sessions are created and
  // first spend well before the cut-off.
  const std::int64_t two_days_before = COUNT_TIME - 1 - 2 * 86400;
  const std::string earlier = "2026-12-12T10:00:00.000Z";
  // "unmarked" has the same counts as "old" and differs by having no turn lines. "quiet" has its
  // turn, but its only spend is from the 12th. Both rows were updated at COUNT_TIME, inside the
  // window, so it is their logs that leave them out and not the time in the index.
  const std::vector<Session> home = {
      {"old", "/w/a", 330,
       lines({meta("old", "/w/a"), turn("/w/a"), count_at(earlier, 100, 40, 10), turn("/w/b"), count(300, 120, 30)}),
       "cli", "", false, two_days_before, COUNT_TIME},
      {"unmarked", "/w/a", 330, lines({meta("unmarked", "/w/a"), count_at(earlier, 100, 40, 10), count(300, 120, 30)}),
       "cli", "", false, two_days_before, COUNT_TIME},
      {"quiet", "/w/a", 110, lines({meta("quiet", "/w/a"), turn("/w/a"), count_at(earlier, 100, 40, 10)}), "cli", "",
       false, two_days_before, COUNT_TIME},
      {"new", "/w/a", 110, lines({meta("new", "/w/a"), turn("/w/a"), count(100, 40, 10)})},
  };
  TempDir dir;
  const IndexLocation location = make_home(dir.path(), home);
  // 09:00:01 on the 14th. The session "new", created at 10:00:00, falls inside and keeps its whole
  // total.
  const CutoffInstant since{std::chrono::seconds(COUNT_TIME - 3600)};

  const SessionSpendReading reading = read_session_spend(location, since);
  ASSERT_EQ(reading.sessions.size(), 2u);
  const SessionSpend& old = reading.sessions[0];
  EXPECT_EQ(old.row.id, "old");
  EXPECT_FALSE(old.counted);
  // 330 at the last count less the 110 reached on the 12th. The index's 330 must not come through.
  EXPECT_EQ(old.tokens, 220);
  EXPECT_EQ(old.split, (UsageDetail{200, 80, 20}));
  // The share is as large as the session's tokens, so nothing remains for the row's own folder and
  // its creation day, which lies outside the window.
  EXPECT_EQ(old.shares, (std::vector<SpendShare>{SpendShare{"/w/b", "gpt-5.5", COUNT_TIME, 220, UsageDetail{200, 80, 20}}}));
  EXPECT_EQ(reading.sessions[1].row.id, "new");
  EXPECT_TRUE(reading.sessions[1].counted);
  EXPECT_EQ(reading.sessions[1].tokens, 110);
}

// A parent's log is read whole at most once per read, however many of its
// forks need its totals at their cuts: the opens of each log are counted by
// the kernel (inotify), with no hook in the reader.
TEST(SessionSpendReads, AParentIsReadWholeOncePerRead) {
  TempDir dir;
  std::vector<Session> home = {{"p", "/w/a", 330, PARENT_LOG}};
  // None of these forks has a usage record, so each one needs the parent's totals at its cut.
  // Without sharing, the parent would be read again for each of the six.
  for (int k = 0; k < 6; ++k) {
    const std::string id = "f" + std::to_string(k);
    home.push_back({id, "/w/a", 400, lines({meta(id, "/w/a", history_base(after_first_response())), turn("/w/a"),
                                            count(350, 130, 50)})});
  }
  const IndexLocation location = make_home(dir.path(), home);

  SessionSpendReading reading;
  // The reading is assigned inside the call, so that the opens counted are those of this one read.
  // The log files were written earlier and do not add to them.
  std::map<std::string, int> opens = test::opens_during(
      dir.path(), [&] { reading = read_session_spend(location, std::nullopt, true, BlockReadPlan{1, 4096, 128}); });

  ASSERT_EQ(reading.sessions.size(), home.size());
  // Starts at 1 because row 0 is the parent. Each fork gives 400 - 110 = 290, which shows the
  // shared pass reached them all.
  for (std::size_t i = 1; i < home.size(); ++i) EXPECT_EQ(reading.sessions[i].tokens, 290);
  // Its head and tail as a row of its own, and one whole pass for the cuts.
  EXPECT_LE(opens["rollout-p.jsonl"], 2);
  // Looking up a name the map does not have gives 0, which would satisfy the upper limit. This
  // lower one shows that the opens of the log were really seen under this name.
  EXPECT_GE(opens["rollout-p.jsonl"], 1);
}

// A token_count line with rate-limit windows, recorded at `second` past ten.
std::string count_with_limits(int second, std::int64_t input, double used_percent) {
  char stamp[48];
  // 599 seconds gives 10:09:59. The hour is fixed, so `second` has to stay below 3600.
  std::snprintf(stamp, sizeof stamp, "2026-12-14T10:%02d:%02d.000Z", second / 60, second % 60);
  return std::string(R"({"timestamp":")") + stamp +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
         usage_json(input, 0, 1) + R"(,"last_token_usage":)" + usage_json(1, 0, 1) +
         R"(},"rate_limits":{"limit_id":"codex","primary":{"used_percent":)" + std::to_string(used_percent) +
         R"(,"window_minutes":300,"resets_at":1797258445},"secondary":null}}})";
}

// Logs read on several threads, a block at a time, give the same sessions as
// one thread reading them all in a row: forks of every kind, a fork whose
// parent's log is gone, rows sharing a log, a moved session, a compressed
// log, a row without a log, and plain sessions around them so that blocks
// and runs end in the middle of each.
TEST(SessionSpendThreads, SameResultWithAnyThreadsAndBlocks) {
  std::vector<Session> home;
  // Ids and figures come from the size of the home at that moment, so they differ from row to row
  // across all the calls. A result put in the wrong place, or taken from a neighbour, then shows
  // up in the comparison.
  const auto plain = [&home](int n) {
    for (int k = 0; k < n; ++k) {
      const std::string id = "n" + std::to_string(home.size());
      const std::int64_t input = 100 + static_cast<std::int64_t>(home.size());
      // The turn runs in /w/a while the row is in /w/0, /w/1 or /w/2, yet no share is expected:
      // header and row agree on the folder, so the session has not moved. The seconds, a multiple
      // of 37 within 600, scatter the times so that the row order is not the time order.
      home.push_back({id, "/w/" + std::to_string(home.size() % 3), input + 1,
                      lines({meta(id, "/w/" + std::to_string(home.size() % 3)), turn("/w/a"),
                             count_with_limits(static_cast<int>((home.size() * 37) % 600), input, 1.0 + static_cast<double>(home.size()))})});
    }
  };
  plain(5);
  home.push_back({"p", "/w/a", 330, PARENT_LOG});
  plain(3);
  // Carries its own usage record, so its inheritance can be had without the parent; f2 below has
  // none and depends on the parent's log.
  home.push_back({"f1", "/w/a", 400, lines({meta("f1", "/w/a", history_base(after_first_response())), turn("/w/a"),
                                           record("f1", usage_json(60, 20, 10), usage_json(160, 60, 20)),
                                           count(160, 60, 20), turn("/w/a"), count(350, 130, 50)})});
  home.push_back({"f2", "/w/a", 400, lines({meta("f2", "/w/a", history_base(after_first_response())), turn("/w/a"),
                                           count(350, 130, 50)})});
  plain(4);
  // A fork with no history base, only a copy of the parent's header and counts, so what it
  // inherited has to be found from the totals the two logs share.
  home.push_back({"f3", "/w/a", 500, lines({meta("f3", "/w/a", R"(,"forked_from_id":"p")"), meta("p", "/w/a"),
                                           turn("/w/a"), count(100, 40, 10), count(100, 40, 10), turn("/w/a"),
                                           count(450, 100, 50)})});
  // A row with no log. It is also the parent of "g", which makes "g" the one unresolved fork of
  // this home.
  home.push_back({"q", "/w/b", 90, ""});
  home.push_back({"g", "/w/b", 120, lines({meta("g", "/w/b", R"(,"forked_from_id":"q")"), count(100, 0, 20)})});
  plain(6);
  home.push_back({"d1", "/w/c", 70, lines({meta("d1", "/w/c"), count_with_limits(599, 60, 99.0)}), "cli", "rollout-d.jsonl"});
  plain(2);
  // Names the same file as "d1" and writes the same text to it again, header included, so either
  // order of writing leaves one log. Other rows stand between the two, so they can fall into
  // different blocks.
  home.push_back({"d2", "/w/c", 70, lines({meta("d1", "/w/c"), count_with_limits(599, 60, 99.0)}), "cli", "rollout-d.jsonl"});
  home.push_back({"m", "/w/B", 440, lines({meta("m", "/w/a"), count(10, 0, 0), turn("/W/A"), count(100, 40, 10),
                                          turn("/w/B"), count(300, 100, 40), turn("/w/c"), count(400, 150, 40)})});
  // On disk only in compressed form, while the row names the plain path. It is still expected to
  // have a split.
  home.push_back({"z", "/w/z", 33, lines({meta("z", "/w/z"), count(30, 5, 3)}), "cli", "", true});
  plain(9);
  TempDir dir;
  const IndexLocation location = make_home(dir.path(), home);

  // One thread, and a block far larger than the home, so all the rows are read in a single row.
  // This is the result the other plans are held to.
  const SessionSpendReading one = read_session_spend(location, std::nullopt, true, BlockReadPlan{1, 1000000, 1000000});
  // The home is what it says: each kind of row gave what it should.
  ASSERT_EQ(one.sessions.size(), home.size());
  // Only "g", whose parent "q" has no log.
  EXPECT_EQ(one.unresolved_forks, 1);
  std::set<SessionKind> kinds;
  std::size_t moved = 0;
  std::size_t with_split = 0;
  for (const SessionSpend& s : one.sessions) {
    kinds.insert(s.kind);
    if (!s.shares.empty()) ++moved;
    if (s.split) ++with_split;
  }
  EXPECT_EQ(kinds, (std::set<SessionKind>{SessionKind::session, SessionKind::fork}));
  // Only "m", which has two shares but counts as one session.
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(with_split, home.size() - 1);  // all but the row without a log
  ASSERT_TRUE(one.quota.has_value());
  // The limits of the shared log, at second 599, are the latest in the home, although plain
  // sessions come after it in the index. The reading is therefore chosen by its time and not by
  // its place.
  EXPECT_EQ(one.quota->recorded_at_text, "2026-12-14T10:09:59.000Z");

  struct Plan {
    unsigned threads;
    std::size_t block;
    std::size_t chunk;
  };
  // The sizes are chosen so that borders fall in different places: blocks of one row, blocks that
  // are no multiple of the run, more threads than a block has rows, and a block larger than the
  // home. A thread count of 0 must give the same result too.
  const Plan plans[] = {{1, 7, 3}, {2, 1, 1}, {2, 16, 4}, {3, 7, 2}, {3, 1000, 128}, {8, 5, 1}, {8, 13, 5}, {0, 4096, 128}};
  for (const Plan& plan : plans) {
    SCOPED_TRACE("threads " + std::to_string(plan.threads) + ", block " + std::to_string(plan.block) + ", run " +
                 std::to_string(plan.chunk));
    const SessionSpendReading many =
        read_session_spend(location, std::nullopt, true, BlockReadPlan{plan.threads, plan.block, plan.chunk});
    // Whole lists are compared, so the order of the sessions must not depend on which thread
    // finishes first.
    EXPECT_EQ(many.sessions, one.sessions);
    EXPECT_EQ(many.rollout_paths, one.rollout_paths);
    EXPECT_EQ(many.unresolved_forks, one.unresolved_forks);
    EXPECT_EQ(many.quota, one.quota);
  }
}

// The head is taken from the first line; a header longer than the usual
// read is still read whole, and a record beyond the usual read is not
// looked for.
TEST(RolloutHead, FirstLineAndBoundedRecordSearch) {
  // The padding comes after the fork marks and makes the header over 200000 bytes long. The fork
  // is still recognised, while the record on the next line starts too far in to be found.
  const std::string long_meta = meta("f", "/w/a", history_base(7) + R"(,"pad":")" + std::string(200000, 'x') + "\"");
  // 15, 0, 3 for the thread less 5, 0, 1 for the response leaves 10, 0, 2, or 12 tokens, the
  // baseline expected below.
  const std::string rec = record("f", usage_json(5, 0, 1), usage_json(15, 0, 3));
  struct HeadCase {
    const char* why;
    std::string text;
    bool forked;
    bool recorded;
  };
  // The torn header has no closing brace and no line break, and ends before its fork marks, so it
  // must give no fork rather than an error.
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
    LogAhead ahead(log.string());
    const RolloutFacts facts = RolloutReader(true).read(ahead);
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
  // The filler alone is longer than the limit, so the line is too long whatever the wrapping
  // around it adds.
  const std::string junk = R"({"type":"response_item","payload":{"output":")" + std::string(MAX_RECORD_LINE + 16, 'j') + "\"}}";
  const std::string head = lines({meta("p", "/w/a"), count(100, 40, 10)});
  struct CutCase {
    const char* why;
    std::string before_cut;  // the log up to the fork point
    std::string after_cut;   // the parent's lines written after it
    TokenTotals expected;
  };
  // If the long line's bytes were left out, the lines after it would seem to stand much earlier.
  // In the first case the count of 300 would then fall before the cut and give 330 in place of
  // 220. In the second the cut is ahead of the long line, so only the first response counts, 110.
  // In the third the cut lies after the line feed, so both bytes of each CR LF pair belong to it.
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
    // The offset refers to the plain text in both forms, so a compressed log must be measured by
    // its unpacked bytes.
    for (const bool compressed : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (compressed ? ", compressed" : ", plain"));
      TempDir dir;
      const fs::path log = dir.path() / "rollout-p.jsonl";
      const std::string text = c.before_cut + c.after_cut;
      if (compressed)
        test::write_compressed(fs::path(log.string() + ".zst"), text);
      else
        test::write_text(log, text);
      // The plain name is passed even when only the .zst file exists. The cut is the length of the
      // text before the fork point, which is exactly where the parent's later lines begin.
      const std::optional<TokenTotals> got = read_rollout_turns(log).totals_at(c.before_cut.size());
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    }
  }
}

}  // namespace
}  // namespace brelwick
