// A whole pass over one rollout log: every usage record in order, each with
// the turn it was spent in (the folder and model of the last turn_context
// before it) and the instant its line was written. What a session spent in
// each project, on each model and on each day is read from this, and so are
// the totals a fork or a rewind took over at a byte offset of the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/rollout_reader.h"

namespace brelwick {

// How much of a plain log a whole pass reads: the client's longest logs are
// some hundreds of megabytes. Past it the log reads as cut off there, as a
// compressed one does past its decompression limit. Holes of a sparse file
// are skipped, not read: a line that spans one is no JSON anyway.
inline constexpr std::uint64_t WHOLE_READ_LIMIT = 1024ull * 1024 * 1024;

inline constexpr std::uint32_t NO_TURN = static_cast<std::uint32_t>(-1);

// One usage record of the log. Records that repeat the totals before them
// unchanged are left out: they add nothing and say nothing new about a cut.
struct UsageStep {
  TokenTotals totals;
  std::uint64_t end = 0;             // stream offset just past its line
  std::optional<std::int64_t> at;    // its line's timestamp, whole seconds
  std::uint32_t turn = NO_TURN;      // index into RolloutTurns::turns
};

struct RolloutTurns {
  bool opened = false;   // either form could be opened
  bool cut_off = false;  // the pass stopped at its read limit
  // Each distinct turn setting once, however many lines name it.
  std::vector<TurnSettings> turns;
  std::vector<UsageStep> steps;

  // Whether any turn_context line named a folder.
  bool turns_marked() const;
  // The totals of the last record whose line ends at or before `end`.
  std::optional<TokenTotals> totals_at(std::uint64_t end) const;
  const TurnSettings* turn_of(const UsageStep& step) const {
    return step.turn == NO_TURN ? nullptr : &turns[step.turn];
  }
};

// One pass front to back over a log, either form by the client's naming
// rule. Raises FileError when a read fails after opening.
RolloutTurns read_rollout_turns(const std::filesystem::path& path, std::uint64_t limit = WHOLE_READ_LIMIT);

// A usage record line's totals and the whole seconds of its timestamp.
struct UsageLine {
  TokenTotals totals;
  std::optional<std::int64_t> at;
};
std::optional<UsageLine> usage_line_from(std::string_view line);

}  // namespace brelwick
