// The costliest sessions of a run: which sessions the report lists with
// --sessions, in which order, and how the console table lays them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "counting/aggregation.h"
#include "prices/price_file.h"

namespace brelwick {

// The widest a console line of the session table gets, in display columns;
// the title is cut to stay within it.
inline constexpr std::size_t SESSION_LINE_COLUMNS = 120;

// One session as the report lists it.
struct SessionLine {
  const SessionSpend* session = nullptr;  // points into the run's sessions
  std::string model;                      // "unknown" for an empty or missing model
  std::string project;                    // display path of the session's own folder
  std::string project_short;
  // Own tokens / 1e6 * the model's price (0 without a price), rounded to
  // cents as project costs are.
  double cost_cny = 0.0;
};

// The sessions the project table counts (a session without own tokens only
// with include_zero), costliest first; equal costs by start time, earliest
// first, a session without one after those that have one; what is still
// equal keeps the index order. A nan cost goes last. At most `count` lines.
std::vector<SessionLine> costliest_sessions(const std::vector<SessionSpend>& sessions,
                                            const PriceTable& prices, bool include_zero,
                                            std::size_t count);

// "会话", "分叉" or "子代理".
std::string session_kind_label(SessionKind kind);

// "session", "fork" or "subagent": the word the JSON report uses.
std::string session_kind_word(SessionKind kind);

// Local "YYYY-MM-DD HH:MM"; empty without a creation time or when it has no
// local date with a four-digit year.
std::string local_start_minute(const std::optional<std::int64_t>& created_at);

// Local "YYYY-MM-DDTHH:MM:SS+HH:MM" with the zone's offset at that moment;
// nothing in the cases local_start_minute gives an empty text.
std::optional<std::string> local_start_iso(const std::optional<std::int64_t>& created_at);

// A title on one console line: each line break (CR LF, LF, CR) and tab a
// space, white space at both ends dropped, then escaped as the console shows
// every text.
std::string one_line_title(const std::string& title);

// The longest start of `text` whose display width stays within `width`,
// with "…" in place of the cut part when anything had to be cut.
std::string cut_to_columns(const std::string& text, std::size_t width);

// The table "费用最高的 {count} 个会话": an empty line, the title, the header,
// a rule line and one row per line. `count` is the number of rows listed,
// which is fewer than asked for when fewer sessions count.
void print_session_table(std::ostream& out, const std::vector<SessionLine>& lines);

}  // namespace brelwick
