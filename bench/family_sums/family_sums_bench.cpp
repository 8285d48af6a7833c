// The session tab's entries, family figures included, built from the
// sessions of a read, for lineages of the same size and different shapes:
//   chain  every session a fork of the one before (100,000 deep), read with
//          the newest first, as an index may deliver them
//   star   every session a subagent of the first
//   flat   no lineage at all: what building the entries costs by itself
// The time of a chain against a star shows whether the family sums grow
// with the depth of a lineage.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "counting/aggregation.h"
#include "session_tab.h"

namespace {

using namespace brelwick;

enum class Shape { chain, star, flat };

std::vector<SessionSpend> sessions_of(Shape shape, int count) {
  std::vector<SessionSpend> sessions;
  sessions.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const int i = shape == Shape::chain ? count - 1 - k : k;
    SessionSpend s;
    s.row.id = "session-" + std::to_string(i);
    s.row.cwd = "/work/project";
    s.row.model = "gpt-5.5";
    s.row.tokens_used = 1000 + i;
    s.row.created_at = 1768046400 + i;
    s.tokens = 1000 + i;
    s.title = "title " + std::to_string(i);
    if (shape == Shape::chain && i > 0) {
      s.kind = SessionKind::fork;
      s.parent_id = "session-" + std::to_string(i - 1);
    } else if (shape == Shape::star && i > 0) {
      s.kind = SessionKind::subagent;
      s.parent_id = "session-0";
    }
    sessions.push_back(std::move(s));
  }
  return sessions;
}

void family_sums(benchmark::State& state, Shape shape) {
  const std::vector<SessionSpend> sessions = sessions_of(shape, static_cast<int>(state.range(0)));
  const PriceTable prices{{"gpt-5.5", 2.5}};
  std::int64_t head = 0;
  for (auto _ : state) {
    const std::vector<SessionEntry> entries = session_entries(sessions, prices);
    head = entries.front().family_tokens;
    benchmark::DoNotOptimize(head);
  }
  state.counters["first_family_tokens"] = static_cast<double>(head);
}

}  // namespace

BENCHMARK_CAPTURE(family_sums, chain, Shape::chain)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(family_sums, star, Shape::star)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(family_sums, flat, Shape::flat)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
