// Data homes written by the real client (tests/data/client-homes, captured
// by scripts/capture-client-homes.sh against a stand-in model server that
// logged the usage of every response it gave): the JSON report of each must
// show the tokens the stand-in gave, to the token, in total, per project
// with its cached / uncached / output split, per day, per model (tokens,
// and the cost at each model's own price) and per local day in the zone the
// client ran in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "captured_home.h"
#include "formats/json_reader.h"
#include "formats/number_format.h"
#include "reliability_fixture.h"
#include "report_run.h"

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

// The figures compared for one project, one day or the whole home.
struct Split {
  std::int64_t tokens = 0;
  std::int64_t cached = 0;
  std::int64_t uncached = 0;
  std::int64_t output = 0;
  friend bool operator==(const Split&, const Split&) = default;
};

void PrintTo(const Split& s, std::ostream* os) {
  *os << "{tokens " << s.tokens << ", cached " << s.cached << ", uncached " << s.uncached << ", output "
      << s.output << "}";
}

const JsonValue& member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find_last(name);
  if (value == nullptr) throw std::runtime_error("missing member " + std::string(name));
  return *value;
}

std::int64_t integer(const JsonValue& object, std::string_view name) {
  const auto value = json_integer(member(object, name));
  if (!value) throw std::runtime_error("member " + std::string(name) + " is not an integer");
  return *value;
}

Split truth_split(const JsonValue& totals) {
  return {integer(totals, "tokens"), integer(totals, "cached"), integer(totals, "uncached"),
          integer(totals, "output")};
}

std::string strip_bom(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

class ClientHomes : public testing::TestWithParam<const char*> {};

TEST_P(ClientHomes, ReportEqualsTheTokensTheModelServerGave) {
  const char* const kind = GetParam();

  CapturedHome captured(kind);
  const JsonValue truth = parse_json(captured.truth_text());
  ASSERT_EQ(member(truth, "time_zone").text, "UTC") << "the tests run with TZ=UTC";

  const fs::path json_path = captured.dirs().out("r.json");
  const RunResult result =
      run_tool_on_real_clock({"--json", json_path.string(), "--sessions", "1000"}, captured.dirs());
  ASSERT_EQ(result.status, 0) << result.err;
  const JsonValue report = parse_json(strip_bom(read_text(json_path)));
  EXPECT_EQ(member(report, "source").text, captured.index().string());

  // Total: tokens, and the split summed over the projects.
  const JsonValue& truth_total = member(truth, "total");
  EXPECT_EQ(integer(member(report, "totals"), "tokens"), integer(truth_total, "tokens"));
  EXPECT_EQ(integer(member(report, "totals"), "sessions"),
            static_cast<std::int64_t>(member(truth, "sessions").members.size()));

  std::map<std::string, Split> projects;
  Split summed;
  for (const JsonValue& p : member(report, "projects").items) {
    const Split split{integer(p, "tokens"), integer(p, "cached_input"), integer(p, "uncached_input"),
                      integer(p, "output_tokens")};
    projects[member(p, "project").text] = split;
    summed.tokens += split.tokens;
    summed.cached += split.cached;
    summed.uncached += split.uncached;
    summed.output += split.output;
  }
  EXPECT_EQ(summed, truth_split(truth_total));

  std::map<std::string, Split> expected_projects;
  for (const JsonMember& p : member(truth, "projects").members) expected_projects[p.name] = truth_split(p.value);
  EXPECT_EQ(projects, expected_projects);

  std::map<std::string, std::int64_t> days;
  for (const JsonValue& d : member(member(report, "trend"), "day").items)
    days[member(d, "period").text] = integer(d, "tokens");
  std::map<std::string, std::int64_t> expected_days;
  for (const JsonMember& d : member(truth, "days").members) expected_days[d.name] = integer(d.value, "tokens");
  EXPECT_EQ(days, expected_days);

  // Each session's own tokens, a rewound session's earlier logs and a
  // fork's own part alone included.
  std::map<std::string, std::int64_t> sessions;
  for (const JsonValue& s : member(report, "sessions").items) sessions[member(s, "id").text] = integer(s, "tokens");
  std::map<std::string, std::int64_t> expected_sessions;
  for (const JsonMember& s : member(truth, "sessions").members) expected_sessions[s.name] = integer(s.value, "tokens");
  EXPECT_EQ(sessions, expected_sessions);
}

// A session may change model between turns and go on over several local
// days; every response's tokens belong to the model that answered it and
// the local day it was spent on. The report runs in the zone the client
// ran in (truth.json's zone, a TZ value), so a home captured across a local
// midnight has two days there.
TEST_P(ClientHomes, EachModelAndLocalDayGetsWhatItSpent) {
  const char* const kind = GetParam();
  CapturedHome captured(kind);
  const JsonValue truth = parse_json(captured.truth_text());
  const std::string zone = member(truth, "zone").text;
  SCOPED_TRACE("TZ=" + zone);
  const ScopedTimeZone time_zone(zone);

  const fs::path json_path = captured.dirs().out("m.json");
  const RunResult result = run_tool_on_real_clock({"--json", json_path.string()}, captured.dirs());
  ASSERT_EQ(result.status, 0) << result.err;
  const JsonValue report = parse_json(strip_bom(read_text(json_path)));
  const JsonValue& trend = member(report, "trend");

  std::map<std::string, std::int64_t> models;
  std::map<std::string, std::int64_t> days;
  for (const JsonValue& d : member(trend, "day").items) {
    days[member(d, "period").text] = integer(d, "tokens");
    for (const JsonMember& m : member(d, "models").members) {
      const auto tokens = json_integer(m.value);
      ASSERT_TRUE(tokens.has_value()) << m.name;
      models[m.name] += *tokens;
    }
  }
  std::map<std::string, std::int64_t> expected_models;
  for (const JsonMember& m : member(truth, "models").members) expected_models[m.name] = integer(m.value, "tokens");
  EXPECT_EQ(models, expected_models);
  std::map<std::string, std::int64_t> expected_days;
  for (const JsonMember& d : member(truth, "local_days").members) expected_days[d.name] = integer(d.value, "tokens");
  EXPECT_EQ(days, expected_days);

  // Cost: each model's tokens at that model's price, summed over the
  // months (each month's cost is rounded to cents on its own).
  const JsonValue& prices = member(report, "prices_cny_per_million");
  double expected_cost = 0.0;
  for (const auto& [model, tokens] : expected_models) {
    const auto price = json_number(member(prices, model));
    ASSERT_TRUE(price.has_value()) << model;
    expected_cost += static_cast<double>(tokens) / 1'000'000.0 * *price;
  }
  double cost = 0.0;
  std::size_t months = 0;
  for (const JsonValue& m : member(trend, "month").items) {
    const auto month_cost = json_number(member(m, "cost_cny"));
    ASSERT_TRUE(month_cost.has_value());
    cost += *month_cost;
    ++months;
  }
  EXPECT_NEAR(cost, expected_cost, 0.005 * static_cast<double>(std::max<std::size_t>(months, 1)) + 1e-9);
}

// Priced by kind, each project's and each day's cost is that of the
// stand-in's own usage: cached input, uncached input and output each at its
// price. The prices are large so that the tokens of a small home come to
// many cents, and differ enough by kind that a blended or mixed-up pricing
// would show (in `plain` 17.18 by kind against 16.24 blended).
TEST_P(ClientHomes, CostsByKindEqualThoseOfTheModelServersUsage) {
  const char* const kind = GetParam();
  CapturedHome captured(kind);
  const JsonValue truth = parse_json(captured.truth_text());
  constexpr double INPUT = 1000.0, CACHED = 100.0, OUTPUT = 8000.0;
  // Every model the home spent on at the same prices: which model answered
  // what is the other test's matter.
  std::string price_file = "{";
  for (const JsonMember& m : member(truth, "models").members) {
    if (price_file.size() > 1) price_file += ",";
    price_file += "\"" + m.name + R"(": {"input": 1000, "cached_input": 100, "output": 8000})";
  }
  price_file += "}";
  captured.dirs().write_prices(price_file);
  const auto truth_cost = [&](const JsonValue& totals) {
    const Split s = truth_split(totals);
    return round_cents(static_cast<double>(s.cached) / 1e6 * CACHED + static_cast<double>(s.uncached) / 1e6 * INPUT +
                       static_cast<double>(s.output) / 1e6 * OUTPUT);
  };

  const fs::path json_path = captured.dirs().out("k.json");
  const RunResult result = run_tool_on_real_clock({"--json", json_path.string()}, captured.dirs());
  ASSERT_EQ(result.status, 0) << result.err;
  const JsonValue report = parse_json(strip_bom(read_text(json_path)));
  ASSERT_NE(report.find_last("kind_prices_cny_per_million"), nullptr);

  std::map<std::string, double> projects, expected_projects;
  for (const JsonValue& p : member(report, "projects").items)
    projects[member(p, "project").text] = *json_number(member(p, "cost_cny"));
  for (const JsonMember& p : member(truth, "projects").members) expected_projects[p.name] = truth_cost(p.value);
  EXPECT_EQ(projects, expected_projects);

  std::map<std::string, double> days, expected_days;
  for (const JsonValue& d : member(member(report, "trend"), "day").items)
    days[member(d, "period").text] = *json_number(member(d, "cost_cny"));
  for (const JsonMember& d : member(truth, "days").members) expected_days[d.name] = truth_cost(d.value);
  EXPECT_EQ(days, expected_days);
}

// The windows the report shows are those the stand-in sent with its last
// response (truth.json's rate_limits.last_response): none where that
// response had no rate-limit headers, even when an earlier one had.
TEST_P(ClientHomes, QuotaEqualsTheWindowsOfTheLastResponse) {
  const char* const kind = GetParam();
  CapturedHome captured(kind);
  const JsonValue truth = parse_json(captured.truth_text());
  const JsonValue* limits = truth.find_last("rate_limits");
  const JsonValue* last = limits == nullptr || limits->kind == JsonValue::Kind::null
                              ? nullptr
                              : &member(*limits, "last_response");
  if (last != nullptr && last->kind == JsonValue::Kind::null) last = nullptr;

  // Just after the captures: 2026-12-14 15:40 UTC.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797262800));
  const fs::path json_path = captured.dirs().out("q.json");
  const RunResult result = run_tool({"--quota", "--json", json_path.string()}, captured.dirs(), now);
  ASSERT_EQ(result.status, 0) << result.err;
  const JsonValue quota = member(parse_json(strip_bom(read_text(json_path))), "quota");
  for (const char* window : {"primary", "secondary"}) {
    SCOPED_TRACE(window);
    const JsonValue& got = member(quota, window);
    if (last == nullptr) {
      EXPECT_EQ(got.kind, JsonValue::Kind::null);
      continue;
    }
    const JsonValue& sent = member(*last, window);
    ASSERT_EQ(got.kind, JsonValue::Kind::object);
    EXPECT_EQ(json_number(member(got, "used_percent")), json_number(member(sent, "used_percent")));
    EXPECT_EQ(integer(got, "window_minutes"), integer(sent, "window_minutes"));
    EXPECT_EQ(integer(got, "resets_at"), integer(sent, "resets_at"));
  }
  if (std::string_view(kind) == "plain") {
    // The last 5-hour window reset an hour before the capture.
    EXPECT_NE(result.out.find("\n统计范围:全部历史\n5 小时额度 已重置(上次记录 15:27)\n"
                              "每周额度 已用 18%  ·  12-19 15:47 重置\n\n"),
              std::string::npos)
        << result.out;
  } else if (last == nullptr) {
    EXPECT_NE(result.out.find("\n统计范围:全部历史\n未找到额度记录\n\n"), std::string::npos) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Captured, ClientHomes, testing::ValuesIn(CAPTURED_HOME_KINDS),
                         [](const testing::TestParamInfo<const char*>& home) {
                           return captured_home_test_name(home.param);
                         });

}  // namespace
}  // namespace brelwick::test
