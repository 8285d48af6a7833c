// What the viewer shows in its table tabs and what it saves of them: the
// table texts (short project names, grouped and rounded numbers) and the
// export copies (full paths, the records' own numbers) come from the same
// records here, so the two cannot drift apart.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "counting/aggregation.h"
#include "formats/csv_writer.h"
#include "wrap_table.h"

namespace brelwick {

// The four table tabs. Their words ("project", "day", "month", "model") only
// show in the widgets' object names, through tab_key_name.
enum class TabKey { project, day, month, model };

// Tab keys in the order of the tabs; they are the first tabs of the window.
inline constexpr TabKey TAB_KEYS[] = {TabKey::project, TabKey::day, TabKey::month, TabKey::model};

std::string_view tab_key_name(TabKey key);

// The project tab's rows. A project with models that have no price says so
// after its detail ("[!] 未计价模型:..."); the export keeps the detail alone.
std::vector<WrapTable::Row> project_table_rows(const std::vector<ProjectSummary>& summaries);

// A row of the project tab as its export writes it. A hundred thousand of
// these are held at once, twice during a refresh, so they are kept in this
// form rather than as CSV records, which are made when the file is written.
struct ProjectRecord {
  std::string project;  // the full path
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  std::int64_t cached_input = 0;
  std::int64_t uncached_input = 0;
  std::int64_t output_tokens = 0;
  double cost_cny = 0.0;
  std::string detail;

  friend bool operator==(const ProjectRecord&, const ProjectRecord&) = default;
};

// The records of `summaries`, in their order; the paths and details are
// moved out of them, and `summaries` is left empty.
std::vector<ProjectRecord> project_records(std::vector<ProjectSummary>&& summaries);
std::vector<CsvRecord> project_export_rows(const std::vector<ProjectRecord>& records);
std::vector<CsvRecord> project_export_rows(const std::vector<ProjectSummary>& summaries);
std::vector<WrapTable::Row> trend_table_rows(const std::vector<TrendPoint>& points);
// The "合计" row below a trend tab's rows: the sessions, tokens and cost of
// all its periods, as the console report adds them up.
WrapTable::Row trend_total_row(const std::vector<TrendPoint>& points);
std::vector<CsvRecord> trend_export_rows(const std::vector<TrendPoint>& points);

// The model tab's rows: cache-hit rate and share of the cost in percent, a
// dash where there is none; a model without a price says so in the last
// column, one priced by kind too.
std::vector<WrapTable::Row> model_table_rows(const std::vector<ModelSummary>& models);
// The "合计" row below the model tab's rows.
WrapTable::Row model_total_row(const std::vector<ModelSummary>& models);
// The export writes the rates as the percents shown, empty where there is
// none.
std::vector<CsvRecord> model_export_rows(const std::vector<ModelSummary>& models);

// The name the save dialog proposes for a tab, and the header row of its
// file (which differs from the headings shown on screen).
QString export_file_name(TabKey key);
CsvRecord export_header(TabKey key);

// Writes the header row and `rows` as a CSV file at `path`, replacing any
// file there. Raises FileError when the file cannot be written.
void write_tab_csv(const std::filesystem::path& path, TabKey key,
                   const std::vector<CsvRecord>& rows);

}  // namespace brelwick
