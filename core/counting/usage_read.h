// The one read sequence of both front ends: the session index and the logs
// of one data location, counted into the tables that a report prints and
// a refresh shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/index_location.h"
#include "client/quota.h"
#include "client/session_index.h"
#include "counting/aggregation.h"
#include "prices/price_file.h"

namespace brelwick {

class LogCache;

struct UsageReadOptions {
  std::optional<CutoffInstant> since;  // only sessions created at or after it
  bool include_zero = false;           // keep sessions without own tokens
  // Whether the rate-limit windows are wanted (UsageRead::quota); without
  // them the tails' usage lines are parsed for their totals alone.
  bool quota = true;
  // Set when the result is no longer wanted: the read of the logs gives up
  // between chunks of logs with ReadStopped (block_reads.h).
  const std::atomic<bool>* stop = nullptr;
  // What the last read with the same cache found in the logs: a log whose
  // file has not changed since is not read again (log_cache.h). The result
  // is the same as without. One read at a time per cache.
  LogCache* cache = nullptr;
};

// Everything one run or refresh reads, before anything is shown.
struct UsageRead {
  std::filesystem::path database;  // the index that was read
  std::vector<SessionSpend> sessions;
  std::vector<ProjectSummary> summaries;
  std::vector<TrendPoint> days;
  std::vector<TrendPoint> months;
  UsageTotals totals;  // over the summaries
  std::int64_t unresolved_forks = 0;
  // The rollout_path of every row of the index, when the read saw them all
  // (no cut-off); the report guard needs them.
  std::optional<std::vector<std::optional<std::string>>> rollout_paths;
  // The client's last word on the rate-limit windows, from the tails of
  // the logs read; nothing when the newest of them carries none, or when
  // the options did not ask for it.
  std::optional<QuotaSnapshot> quota;
};

// Reads and counts. Raises FatalInputError when the index does not exist,
// DatabaseError, FileError, CountOverflowError, what build_trend raises, and
// ReadStopped once options.stop is set.
UsageRead read_usage(const DataLocation& location, const PriceTable& prices, const UsageReadOptions& options);

}  // namespace brelwick
