/*
 * Ranks sessions by estimated cost and lays the ranked rows out as a fixed-width console table.
 * costliest_sessions filters, prices, sorts and cuts the list; print_session_table takes those
 * rows in the order given and does no ranking of its own. The rows point into the session vector
 * handed to costliest_sessions, so that vector has to stay alive and unmoved until the rows are
 * printed. Text is escaped before it is measured or cut, because the widths are those of what the
 * console shows.
 */
#include "session_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "console_report.h"
#include "formats/number_format.h"
#include "formats/text_rules.h"

namespace brelwick {

namespace {

constexpr std::size_t START_WIDTH = 16;  // "YYYY-MM-DD HH:MM"
constexpr std::size_t KIND_WIDTH = 6;    // "子代理"
constexpr std::size_t TOKENS_WIDTH = 14;
constexpr std::size_t COST_WIDTH = 14;
constexpr std::size_t MIN_PROJECT_WIDTH = 4;  // the header "项目"
// Narrower than the project table's 40, so that a title keeps at least 36
// columns of the line.
constexpr std::size_t MAX_PROJECT_WIDTH = 24;
// Its byte count serves as its column count in print_session_table, which holds for ASCII only.
constexpr std::string_view GAP = "  ";
constexpr std::string_view ELLIPSIS = "…";

// Spaces in front of `text` up to `width` display columns.
std::string right_in_columns(const std::string& text, std::size_t width) {
  const std::size_t current = display_width(text);
  // A text that is too wide is returned whole and pushes the rest of its row right. The test also
  // keeps the unsigned subtraction from wrapping.
  return current >= width ? text : std::string(width - current, ' ') + text;
}

bool local_time_of(const std::optional<std::int64_t>& created_at, std::tm& local) {
  if (!created_at) return false;
  const auto t = static_cast<std::time_t>(*created_at);
  if (localtime_r(&t, &local) == nullptr) return false;
  const int year = local.tm_year + 1900;
  // Keeps the year to the four digits that START_WIDTH and both text formats allow for.
  return year >= 1 && year <= 9999;
}

// The text of a table line: the fixed fields, then the title when there is
// one, so that no line ends in spaces.
std::string table_line(const std::string& start, const std::string& project, std::size_t p_width,
                       const std::string& kind, const std::string& tokens, const std::string& cost,
                       const std::string& title) {
  std::string line = pad(start, START_WIDTH);
  line += GAP;
  line += pad(project, p_width);
  line += GAP;
  line += pad(kind, KIND_WIDTH);
  line += GAP;
  line += right_in_columns(tokens, TOKENS_WIDTH);
  line += GAP;
  line += right_in_columns(cost, COST_WIDTH);
  if (!title.empty()) {
    line += GAP;
    line += title;
  }
  return line;
}

}  // namespace

std::vector<SessionLine> costliest_sessions(const std::vector<SessionSpend>& sessions,
                                            const PriceTable& prices, bool include_zero,
                                            std::size_t count) {
  std::vector<SessionLine> lines;
  for (const SessionSpend& session : sessions) {
    if (!(include_zero || session.tokens != 0)) continue;
    SessionLine line;
    // The loop variable has to stay a reference: the address of a copy would dangle after this
    // pass.
    line.session = &session;
    line.model = model_name(session.row);
    line.project = normalize_project(session.row.cwd);
    line.project_short = short_name(line.project);
    line.cost_cny = session_cost(session, prices);
    lines.push_back(std::move(line));
  }
  const auto before = [](const SessionLine& a, const SessionLine& b) {
    const bool a_nan = std::isnan(a.cost_cny), b_nan = std::isnan(b.cost_cny);
    // NaN compares false with every number, which would break the strict weak ordering
    // std::stable_sort requires. Two NaN costs count as equal, so their start times are not
    // compared.
    if (a_nan || b_nan) return !a_nan && b_nan;
    if (a.cost_cny != b.cost_cny) return a.cost_cny > b.cost_cny;
    const auto& a_start = a.session->row.created_at;
    const auto& b_start = b.session->row.created_at;
    if (a_start && b_start) return *a_start < *b_start;
    return a_start.has_value() && !b_start.has_value();
  };
  std::stable_sort(lines.begin(), lines.end(), before);
  // Cut after the sort, since the costliest session may come last in the index. The test keeps
  // resize from adding empty rows with a null session.
  if (lines.size() > count) lines.resize(count);
  return lines;
}

std::string session_kind_label(SessionKind kind) {
  switch (kind) {
    case SessionKind::fork: return "分叉";
    case SessionKind::subagent: return "子代理";
    case SessionKind::session: break;
  }
  return "会话";
}

std::string session_kind_word(SessionKind kind) {
  switch (kind) {
    case SessionKind::fork: return "fork";
    case SessionKind::subagent: return "subagent";
    case SessionKind::session: break;
  }
  return "session";
}

std::string local_start_minute(const std::optional<std::int64_t>& created_at) {
  std::tm local{};
  if (!local_time_of(created_at, local)) return {};
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return text;
}

std::optional<std::string> local_start_iso(const std::optional<std::int64_t>& created_at) {
  std::tm local{};
  if (!local_time_of(created_at, local)) return std::nullopt;
  const long offset_minutes = local.tm_gmtoff / 60;
  // The sign is printed apart, as / and % would otherwise both give negative parts. An offset of
  // -12600 seconds is -210 minutes, magnitude 210, and prints as "-03:30".
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[128];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string one_line_title(const std::string& title) {
  std::string flat;
  flat.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    if (c == '\r' && i + 1 < title.size() && title[i + 1] == '\n') continue;  // CR LF: one space, at the LF
    // Runs are not merged: "a\n\nb" keeps two spaces.
    flat += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  // A title that ends in a line break would otherwise end its row in a space.
  return console_text(trim(flat));
}

std::string cut_to_columns(const std::string& text, std::size_t width) {
  if (display_width(text) <= width) return text;
  // Without this return, the subtraction below would wrap around at width 0.
  if (width == 0) return {};
  // Room for the ellipsis, which is one column wide.
  const std::size_t room = width - display_width(ELLIPSIS);
  // `used` counts columns, `kept` counts code points, the unit first_code_points takes.
  std::size_t used = 0, kept = 0;
  for (char32_t c : decode_utf8(text)) {
    const std::size_t w = c > 0x2E7F ? 2 : 1;
    // A wide character that does not fit leaves a column free: "项目名称" cut to 6 has room for 5,
    // keeps two characters and gives "项目…", 5 columns wide.
    if (used + w > room) break;
    used += w;
    ++kept;
  }
  return first_code_points(text, kept) + std::string(ELLIPSIS);
}

void print_session_table(std::ostream& out, const std::vector<SessionLine>& lines) {
  std::size_t p_width = MIN_PROJECT_WIDTH;
  for (const SessionLine& line : lines)
    p_width = std::max(p_width, display_width(console_text(line.project_short)));
  p_width = std::min(p_width, MAX_PROJECT_WIDTH);
  // Six columns have five gaps. The sum is 60 plus the project width, so at most 84, which leaves
  // the title 36 to 56 columns and keeps the next subtraction above zero.
  const std::size_t fixed = START_WIDTH + p_width + KIND_WIDTH + TOKENS_WIDTH + COST_WIDTH + 5 * GAP.size();
  const std::size_t title_width = SESSION_LINE_COLUMNS - fixed;

  out << "\n费用最高的 " << lines.size() << " 个会话\n";
  const std::string header = table_line("开始时间", "项目", p_width, "类型", "Token", "估算费用(元)", "标题");
  // The rule is as wide as the header, so a long title runs past it.
  out << header << '\n' << std::string(display_width(header), '-') << '\n';
  for (const SessionLine& line : lines) {
    const SessionSpend& session = *line.session;
    // Flattened and escaped first, then cut, because escaping can change the width. A missing
    // title becomes an empty text, for which table_line also drops the gap.
    const std::string title = session.title ? cut_to_columns(one_line_title(*session.title), title_width) : "";
    out << table_line(local_start_minute(session.row.created_at),
                      cut_to_columns(console_text(line.project_short), p_width), p_width,
                      session_kind_label(session.kind), format_grouped(session.tokens),
                      format_two_decimals(line.cost_cny), title)
        << '\n';
  }
}

}  // namespace brelwick
