#include "counting/usage_read.h"

#include "counting/session_spend.h"

namespace brelwick {

UsageRead read_usage(const DataLocation& location, const PriceTable& prices, const UsageReadOptions& options) {
  UsageRead read;
  read.database = location.index.path;
  BlockReadPlan plan;
  plan.stop = options.stop;
  SessionSpendReading reading = read_session_spend(location.index, options.since, options.quota, plan, options.cache);
  if (options.stop != nullptr && options.stop->load()) throw ReadStopped();
  read.sessions = std::move(reading.sessions);
  read.unresolved_forks = reading.unresolved_forks;
  read.quota = std::move(reading.quota);
  if (!options.since) {
    read.rollout_paths = std::move(reading.rollout_paths);
  } else if (!reading.all_rollout_paths.empty()) {
    std::vector<std::optional<std::string>> paths;
    for (const auto& [id, path] : reading.all_rollout_paths) paths.push_back(path);
    read.rollout_paths = std::move(paths);
  }
  read.days = build_trend(read.sessions, prices, TrendUnit::day, options.include_zero);
  read.months = build_trend(read.sessions, prices, TrendUnit::month, options.include_zero);
  read.summaries = build_project_summary(read.sessions, prices, options.include_zero);
  read.totals = summary_totals(read.summaries);
  return read;
}

}  // namespace brelwick
