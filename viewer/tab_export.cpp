/*
 * Turns the project, trend and model summaries into rows, along two parallel paths. The table path
 * makes display text with grouped digits, costs to two decimals and percent signs, plus total rows
 * for trends and models. The export path keeps the figures as plain fields, and write_tab_csv puts
 * the header for the tab's key in front and writes the file. Cells are matched to headings by
 * position alone, so a change of column must be made alike in the row builders and in
 * export_header.
 */
#include "tab_export.h"

#include <cmath>
#include <utility>

#include "formats/file_io.h"
#include "formats/number_format.h"
#include "formats/text_rules.h"
#include "qt_text.h"

namespace brelwick {

namespace {

QString grouped(std::int64_t value) { return qtext(format_grouped(value)); }

// One decimal with the sign attached: 0.1234 gives "12.3%".
QString percent(double fraction) { return QString::number(fraction * 100.0, 'f', 1) + QLatin1Char('%'); }

// A fraction as the percent the table shows, to one decimal.
double percent_figure(double fraction) { return std::round(fraction * 1000.0) / 10.0; }

// The note cell shared by the model table and its export. A missing price is tested first, so an
// unpriced model shows that warning even when by_kind is set; a priced model without by_kind gets
// an empty note.
QString price_note(const ModelSummary& m) {
  if (!m.priced) return QStringLiteral("[!] 未计价");
  return m.by_kind ? QString::fromUtf8(KIND_PRICED_MARK.data(), static_cast<qsizetype>(KIND_PRICED_MARK.size()))
                   : QString();
}

}  // namespace

// Shows the short project name, where the export rows carry s.project instead. Models without a
// price are named on a line of their own at the end of the detail cell.
std::vector<WrapTable::Row> project_table_rows(const std::vector<ProjectSummary>& summaries) {
  std::vector<WrapTable::Row> rows;
  rows.reserve(summaries.size());
  for (const ProjectSummary& s : summaries) {
    QString detail = qtext(s.detail);
    if (!s.unknown_models.empty()) {
      // The line break goes in only after existing text, so a project with nothing but unpriced
      // models doesn't start its cell with a blank line.
      if (!detail.isEmpty()) detail += QLatin1Char('\n');
      detail += QStringLiteral("[!] 未计价模型:") + qtext(join(s.unknown_models, ", "));
    }
    rows.push_back({qtext(s.project_short), QString::number(s.sessions), grouped(s.tokens),
                    grouped(s.cached_input), grouped(s.uncached_input), grouped(s.output_tokens),
                    qtext(format_two_decimals(s.cost_cny)), detail});
  }
  return rows;
}

// Consumes the summaries: the project and detail texts are moved rather than copied, and the
// caller's vector is empty afterwards. Anything else needed from the summaries, such as the short
// names or unknown models, must be read before this call.
std::vector<ProjectRecord> project_records(std::vector<ProjectSummary>&& summaries) {
  std::vector<ProjectRecord> records;
  records.reserve(summaries.size());
  for (ProjectSummary& s : summaries) {
    ProjectRecord r{std::move(s.project), s.sessions,     s.tokens, s.cached_input, s.uncached_input,
                    s.output_tokens,      s.cost_cny,     std::move(s.detail)};
    // The detail was built by appending and may hold twice its length.
    r.detail.shrink_to_fit();
    records.push_back(std::move(r));
  }
  // Swapping with a temporary gives back the vector's storage as well; clear() would keep the
  // capacity allocated.
  std::vector<ProjectSummary>().swap(summaries);
  return records;
}

// Takes the slimmer records that project_records leaves once the summaries are gone. The field
// order has to stay the same as in the overload for summaries and in the project header.
std::vector<CsvRecord> project_export_rows(const std::vector<ProjectRecord>& records) {
  std::vector<CsvRecord> rows;
  rows.reserve(records.size());
  for (const ProjectRecord& r : records) {
    rows.push_back({r.project, r.sessions, r.tokens, r.cached_input, r.uncached_input, r.output_tokens, r.cost_cny,
                    r.detail});
  }
  return rows;
}

// Gives the same rows straight from summaries, leaving them intact. The detail goes out as stored,
// without the unpriced-model line that project_table_rows appends.
std::vector<CsvRecord> project_export_rows(const std::vector<ProjectSummary>& summaries) {
  std::vector<CsvRecord> rows;
  rows.reserve(summaries.size());
  for (const ProjectSummary& s : summaries) {
    rows.push_back({s.project, s.sessions, s.tokens, s.cached_input, s.uncached_input,
                    s.output_tokens, s.cost_cny, s.detail});
  }
  return rows;
}

std::vector<WrapTable::Row> trend_table_rows(const std::vector<TrendPoint>& points) {
  std::vector<WrapTable::Row> rows;
  rows.reserve(points.size());
  for (const TrendPoint& p : points) {
    rows.push_back({qtext(p.period), QString::number(p.sessions), grouped(p.tokens),
                    qtext(format_two_decimals(p.cost_cny))});
  }
  return rows;
}

WrapTable::Row trend_total_row(const std::vector<TrendPoint>& points) {
  const UsageTotals totals = trend_totals(points);
  return {QStringLiteral("合计"), QString::number(totals.sessions), grouped(totals.tokens),
          qtext(format_two_decimals(totals.cost))};
}

// The figures go in as numbers, not as the grouped text of trend_table_rows. Day and month trends
// share these four columns.
std::vector<CsvRecord> trend_export_rows(const std::vector<TrendPoint>& points) {
  std::vector<CsvRecord> rows;
  rows.reserve(points.size());
  for (const TrendPoint& p : points) rows.push_back({p.period, p.sessions, p.tokens, p.cost_cny});
  return rows;
}

// A dash stands for a figure that doesn't exist: the hit rate when cache_hit_rate is unset, the
// cost share when the model has no price.
std::vector<WrapTable::Row> model_table_rows(const std::vector<ModelSummary>& models) {
  std::vector<WrapTable::Row> rows;
  rows.reserve(models.size());
  for (const ModelSummary& m : models) {
    rows.push_back({qtext(m.model), QString::number(m.sessions), grouped(m.tokens), grouped(m.cached_input),
                    grouped(m.uncached_input), grouped(m.output_tokens),
                    m.cache_hit_rate ? percent(*m.cache_hit_rate) : QStringLiteral("-"),
                    qtext(format_two_decimals(m.cost_cny)), m.priced ? percent(m.cost_share) : QStringLiteral("-"),
                    price_note(m)});
  }
  return rows;
}

// The hit rate is worked out from the summed tokens, not averaged over the models' rates. With 90
// of 100 input tokens cached in one model and 0 of 300 in another, it is 90 / 400 = 22.5%, not
// 45%.
WrapTable::Row model_total_row(const std::vector<ModelSummary>& models) {
  const UsageTotals totals = model_totals(models);
  std::int64_t cached = 0, uncached = 0, output = 0;
  for (const ModelSummary& m : models) {
    cached = add_counts(cached, m.cached_input);
    uncached = add_counts(uncached, m.uncached_input);
    output = add_counts(output, m.output_tokens);
  }
  // Cached and uncached input together are the divisor of the hit rate; when it is zero the cell
  // shows a dash instead of dividing. The share cell likewise reads 100.0% only if the total cost
  // is above zero.
  const std::int64_t input = add_counts(cached, uncached);
  return {QStringLiteral("合计"), QString::number(totals.sessions), grouped(totals.tokens), grouped(cached),
          grouped(uncached), grouped(output),
          input > 0 ? percent(static_cast<double>(cached) / static_cast<double>(input)) : QStringLiteral("-"),
          qtext(format_two_decimals(totals.cost)), totals.cost > 0 ? percent(1.0) : QStringLiteral("-"), QString()};
}

std::vector<CsvRecord> model_export_rows(const std::vector<ModelSummary>& models) {
  std::vector<CsvRecord> rows;
  rows.reserve(models.size());
  for (const ModelSummary& m : models) {
    const std::string note = price_note(m).toStdString();
    rows.push_back({m.model, m.sessions, m.tokens, m.cached_input, m.uncached_input, m.output_tokens,
                    m.cache_hit_rate ? CsvField(percent_figure(*m.cache_hit_rate)) : CsvField(std::string()),
                    m.cost_cny, m.priced ? CsvField(percent_figure(m.cost_share)) : CsvField(std::string()), note});
  }
  return rows;
}

std::string_view tab_key_name(TabKey key) {
  switch (key) {
    case TabKey::project:
      return "project";
    case TabKey::day:
      return "day";
    case TabKey::month:
      return "month";
    case TabKey::model:
      return "model";
  }
  // Reached only by a value outside the four enumerators, which is treated as a month.
  return "month";
}

QString export_file_name(TabKey key) {
  switch (key) {
    case TabKey::project:
      return QStringLiteral("项目用量.csv");
    case TabKey::day:
      return QStringLiteral("按天趋势.csv");
    case TabKey::model:
      return QStringLiteral("按模型.csv");
    // Month leaves the switch to share the final return with values outside the enumeration.
    case TabKey::month:
      break;
  }
  return QStringLiteral("按月趋势.csv");
}

CsvRecord export_header(TabKey key) {
  if (key == TabKey::project) {
    return {std::string("项目"),     std::string("会话数"),     std::string("总Token"),
            std::string("缓存命中"), std::string("未命中输入"), std::string("输出"),
            std::string("估算费用(元)"), std::string("模型明细")};
  }
  if (key == TabKey::model) {
    return {std::string("模型"),     std::string("会话数"),       std::string("总Token"),
            std::string("缓存命中"), std::string("未命中输入"),   std::string("输出"),
            std::string("缓存命中率(%)"), std::string("估算费用(元)"), std::string("费用占比(%)"),
            std::string("计价")};
  }
  // Day and month differ only in their first heading.
  return {std::string(key == TabKey::day ? "日期" : "月份"), std::string("会话数"), std::string("Token"),
          std::string("估算费用(元)")};
}

// The rows must come from the export function that belongs to `key`, because nothing here compares
// their width with the header. They are copied behind the header, and the whole text is built in
// memory before it is written.
void write_tab_csv(const std::filesystem::path& path, TabKey key,
                   const std::vector<CsvRecord>& rows) {
  std::vector<CsvRecord> records;
  records.reserve(rows.size() + 1);
  records.push_back(export_header(key));
  records.insert(records.end(), rows.begin(), rows.end());
  write_file(path, csv_text(records));
}

}  // namespace brelwick
