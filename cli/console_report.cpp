#include "console_report.h"

#include <algorithm>

#include "formats/number_format.h"
#include "formats/text_rules.h"

namespace brelwick {

namespace {

// The fixed-width number fields count characters, so the header and rule
// lines keep these widths whatever the terminal does with CJK labels.
constexpr std::size_t SESSIONS_WIDTH = 4;
constexpr std::size_t TOKENS_WIDTH = 14;
constexpr std::size_t COST_WIDTH = 14;
constexpr std::size_t PERIOD_WIDTH = 10;
constexpr std::size_t MIN_PROJECT_WIDTH = 8;
constexpr std::size_t MAX_PROJECT_WIDTH = 40;

std::string table_line(const std::string& first, const std::string& sessions,
                       const std::string& tokens, const std::string& cost) {
  return first + "  " + right_align(sessions, SESSIONS_WIDTH) + "  " +
         right_align(tokens, TOKENS_WIDTH) + "  " + right_align(cost, COST_WIDTH);
}

std::string header_line(std::string_view label, std::size_t width) {
  return table_line(pad(label, width), "会话", "Token", "估算费用(元)");
}

// A rule line is as long as its header in characters. The two-character
// labels fill four columns, so their field holds width - 2 characters.
std::string rule_for(const std::string& header) {
  return std::string(code_point_count(header), '-');
}

std::string number_row(const std::string& first, std::int64_t sessions, std::int64_t tokens,
                       double cost) {
  return table_line(first, std::to_string(sessions), format_grouped(tokens),
                    format_two_decimals(cost));
}

}  // namespace

std::string console_text(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  const auto is_c1_lead = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else if (is_c1_lead(i)) {
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += HEX[code >> 4];
      out += HEX[code & 0xF];
    } else {
      out += text[i];
    }
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (char32_t c : decode_utf8(text)) width += c > 0x2E7F ? 2 : 1;
  return width;
}

std::string pad(std::string_view text, std::size_t width) {
  const std::size_t current = display_width(text);
  std::string padded(text);
  if (current < width) padded.append(width - current, ' ');
  return padded;
}

std::string right_align(std::string_view text, std::size_t width) {
  const std::size_t length = code_point_count(text);
  if (length >= width) return std::string(text);
  return std::string(width - length, ' ') + std::string(text);
}

std::size_t project_column_width(const std::vector<ProjectSummary>& summary) {
  std::size_t widest = 0;
  for (const ProjectSummary& project : summary)
    widest = std::max(widest, display_width(console_text(project.project_short)));
  return std::clamp(widest, MIN_PROJECT_WIDTH, MAX_PROJECT_WIDTH);
}

void print_project_table(std::ostream& out, const std::vector<ProjectSummary>& summary,
                         const UsageTotals& totals, std::size_t p_width) {
  const std::string header = header_line("项目", p_width);
  const std::string rule_line = rule_for(header);
  out << header << '\n' << rule_line << '\n';
  for (const ProjectSummary& project : summary) {
    // The cut counts characters while the fill counts columns: a wide name
    // within p_width characters is shown whole and pushes its row right.
    const std::string name = pad(first_code_points(console_text(project.project_short), p_width), p_width);
    out << number_row(name, project.sessions, project.tokens, project.cost_cny) << '\n';
    if (!project.detail.empty()) out << "    " << console_text(project.detail) << '\n';
    if (!project.unknown_models.empty())
      out << "    [!] 未计价模型:" << console_text(join(project.unknown_models, ", "))
          << "(可用 --price 模型=单价 指定)\n";
  }
  out << rule_line << '\n';
  out << number_row(pad("合计", p_width), totals.sessions, totals.tokens, totals.cost) << '\n';
}

void print_trend(std::ostream& out, const std::vector<TrendPoint>& points, TrendUnit unit) {
  const bool daily = unit == TrendUnit::day;
  out << '\n' << (daily ? "按天趋势" : "按月趋势") << '\n';
  const std::string header = header_line(daily ? "日期" : "月份", PERIOD_WIDTH);
  const std::string rule_line = rule_for(header);
  out << header << '\n' << rule_line << '\n';

  for (const TrendPoint& point : points) {
    out << number_row(pad(point.period, PERIOD_WIDTH), point.sessions, point.tokens,
                      point.cost_cny)
        << '\n';
  }
  const UsageTotals totals = trend_totals(points);
  out << rule_line << '\n';
  out << number_row(pad("合计", PERIOD_WIDTH), totals.sessions, totals.tokens, totals.cost) << '\n';
}

void print_closing_note(std::ostream& out, const std::vector<std::string>& kind_priced) {
  // Models priced by kind are named; every other model has one blended price.
  out << "说明:费用为估算(混合单价";
  if (!kind_priced.empty())
    out << ";分项计价(输入/缓存输入/输出各一价):" << console_text(join(kind_priced, ", "));
  out << "),实际以平台账单为准;\n"
      << "     DeepSeek 官方近期公告将上调 API 价格,请关注官方定价页。\n";
}

}  // namespace brelwick
