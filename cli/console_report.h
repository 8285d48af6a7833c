// The console report: the project table, the optional trend table and the
// closing note, laid out for a terminal that shows CJK characters two
// columns wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "counting/aggregation.h"

namespace brelwick {

// Columns a text takes: 2 for every code point above U+2E7F, 1 for the rest.
std::size_t display_width(std::string_view text);

// The text as the console may show it: C0 controls, DEL and C1 controls
// written as \xHH (\u00HH for C1), so that an escape sequence or a bell
// hidden in a path or a model name never reaches the terminal raw. Every
// other character, invalid bytes included, stays as it is.
std::string console_text(std::string_view text);

// `text` followed by spaces up to `width` display columns; never shortens.
std::string pad(std::string_view text, std::size_t width);

// Spaces in front of `text` until it is `width` code points long; a longer
// text stays whole.
std::string right_align(std::string_view text, std::size_t width);

// The widest short name in display columns, kept within [8, 40]; 8 when
// there are no projects.
std::size_t project_column_width(const std::vector<ProjectSummary>& summary);

// Header, rule, rows with their detail and warning lines, rule, totals.
void print_project_table(std::ostream& out, const std::vector<ProjectSummary>& summary,
                         const UsageTotals& totals, std::size_t p_width);

// The trend table of `points` with the day or the month titles.
void print_trend(std::ostream& out, const std::vector<TrendPoint>& points, TrendUnit unit);

// The two lines that close the console report; the first names the models
// priced by kind, if any.
void print_closing_note(std::ostream& out, const std::vector<std::string>& kind_priced = {});

}  // namespace brelwick
