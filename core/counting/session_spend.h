// Each session's own spend, worked out from the index and the logs alone:
// a fork's last totals less the totals it inherited from its parent, and the
// turns of a session resumed in another folder put on that folder's project.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "client/index_location.h"
#include "client/quota.h"
#include "client/session_index.h"
#include "counting/aggregation.h"
#include "counting/block_reads.h"

namespace brelwick {

class LogCache;

struct SessionSpendReading {
  std::vector<SessionSpend> sessions;  // in the order the index gives the rows
  // The rows' rollout_path as stored, same order.
  std::vector<std::optional<std::string>> rollout_paths;
  // Forks whose starting totals could not be found (the parent's log gone,
  // no usage record of their own): counted with what they inherited.
  std::int64_t unresolved_forks = 0;
  // The rollout_path of every row of the index when they had to be read
  // (a cut-off hid a fork's parent); otherwise empty.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> all_rollout_paths;
  // The freshest rate-limit snapshot among the tails of the logs read.
  std::optional<QuotaSnapshot> quota;
};

// Reads the index's rows (all, or those created at or after `since`) and
// their logs; the rate-limit windows of their tails only with `quota`.
// Raises what for_each_session raises, and the first failed read of a log in
// row order. `plan` says on how many threads and how many logs at a time
// the logs are read; the result is the same with any. With a `cache`, the
// logs whose files are as the cache's last read found them are not read
// again, and what this read found is kept for the next; the result is the
// same as without.
SessionSpendReading read_session_spend(const IndexLocation& index, std::optional<CutoffInstant> since,
                                       bool quota = true, const BlockReadPlan& plan = {},
                                       LogCache* cache = nullptr);

// Who started a session, from the index's `source`: the parent's id when it
// names a subagent spawned by another session.
struct SourceLineage {
  bool subagent = false;
  std::optional<std::string> parent_id;
};
SourceLineage lineage_of_source(const std::optional<std::string>& source);

}  // namespace brelwick
