/*
 * Builds the text of the report files from the finished results of a run; run_report does the
 * writing. The CSV texts are lists of records handed to csv_text, while the JSON text grows from
 * small helpers, each returning a JsonValue that its caller moves into a larger one until
 * json_report_text serialises the whole tree. The inputs hold pointers into results the caller
 * owns, so those must outlive the call. Nothing is cached between calls.
 */
#include "report_files.h"

#include <algorithm>

#include "formats/csv_writer.h"
#include "formats/json_value.h"
#include "formats/json_writer.h"
#include "formats/number_format.h"
#include "quota_text.h"

namespace brelwick {

namespace {

// The UTF-8 byte order mark, put once before the JSON document; a JSON reader that does not accept
// it has to skip these three bytes.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The run's total cost as the files hold it: rounded to cents, or the whole
// number 0 when there was no project to add up.
CsvField total_cost_field(const UsageTotals& totals) {
  // The explicit integer type keeps this field a whole number instead of a floating-point zero.
  if (totals.cost_is_whole_zero) return std::int64_t{0};
  return round_cents(totals.cost);
}

JsonValue total_cost_json(const UsageTotals& totals) {
  if (totals.cost_is_whole_zero) return JsonValue::from_integer(0);
  return JsonValue::from_double(round_cents(totals.cost));
}

JsonValue project_json(const ProjectSummary& project) {
  // Stays an empty array when every model was known, so the key is present for each project.
  JsonValue unknown = JsonValue::array();
  for (const std::string& model : project.unknown_models)
    unknown.push(JsonValue::from_string(model));

  JsonValue object = JsonValue::object();
  object.add("project", JsonValue::from_string(project.project));
  object.add("project_short", JsonValue::from_string(project.project_short));
  object.add("sessions", JsonValue::from_integer(project.sessions));
  object.add("tokens", JsonValue::from_integer(project.tokens));
  object.add("cached_input", JsonValue::from_integer(project.cached_input));
  object.add("uncached_input", JsonValue::from_integer(project.uncached_input));
  object.add("output_tokens", JsonValue::from_integer(project.output_tokens));
  object.add("usage_sessions", JsonValue::from_integer(project.usage_sessions));
  object.add("cost_cny", JsonValue::from_double(project.cost_cny));
  object.add("detail", JsonValue::from_string(project.detail));
  object.add("unknown_models", std::move(unknown));
  return object;
}

// Gives null for an absent text instead of dropping the key, so every session object has the same
// keys.
JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue::from_string(*text) : JsonValue::null_value();
}

// A session with the fields of the viewer's session list; the split is null
// when the session's log gave none.
JsonValue session_json(const SessionLine& line) {
  // The line only points at its session: the pointer must not be null, and the session list behind
  // it must still be alive.
  const SessionSpend& session = *line.session;
  const std::optional<UsageDetail>& split = session.split;
  // Takes a pointer to member, so one null check serves each count that is stored directly in the
  // split.
  const auto split_part = [&split](std::int64_t UsageDetail::*part) {
    return split ? JsonValue::from_integer((*split).*part) : JsonValue::null_value();
  };
  JsonValue object = JsonValue::object();
  object.add("id", optional_text(session.row.id));
  object.add("parent_id", optional_text(session.parent_id));
  object.add("kind", JsonValue::from_string(session_kind_word(session.kind)));
  object.add("started", optional_text(local_start_iso(session.row.created_at)));
  object.add("project", JsonValue::from_string(line.project));
  object.add("project_short", JsonValue::from_string(line.project_short));
  object.add("title", optional_text(session.title));
  object.add("model", JsonValue::from_string(line.model));
  // This count comes from the session and not from the split, so it is a number even where the
  // three split fields are null.
  object.add("tokens", JsonValue::from_integer(session.tokens));
  object.add("cached_input", split_part(&UsageDetail::cached_input));
  // Computed from the split by a function instead of read from one field, so split_part cannot
  // supply it.
  object.add("uncached_input",
             split ? JsonValue::from_integer(uncached_input(*split))
                   : JsonValue::null_value());
  object.add("output_tokens", split_part(&UsageDetail::output));
  object.add("cost_cny", JsonValue::from_double(line.cost_cny));
  return object;
}

// Gives one object per period, in the order of the points, with the tokens of each model nested
// under its name; no points give an empty array.
JsonValue trend_json(const std::vector<TrendPoint>& points) {
  JsonValue array = JsonValue::array();
  for (const TrendPoint& point : points) {
    JsonValue models = JsonValue::object();
    for (const auto& [model, tokens] : point.models)
      models.add(model, JsonValue::from_integer(tokens));

    JsonValue object = JsonValue::object();
    object.add("period", JsonValue::from_string(point.period));
    object.add("sessions", JsonValue::from_integer(point.sessions));
    object.add("tokens", JsonValue::from_integer(point.tokens));
    object.add("cost_cny", JsonValue::from_double(point.cost_cny));
    object.add("models", std::move(models));
    array.push(std::move(object));
  }
  return array;
}

JsonValue optional_integer(const std::optional<std::int64_t>& value) {
  return value ? JsonValue::from_integer(*value) : JsonValue::null_value();
}

// {"recorded_at", "primary", "secondary"}, each window with the figures the
// client wrote, whether its reset has passed and the line the console shows;
// all three null when no snapshot was found.
JsonValue quota_json(const ReportQuota& quota) {
  JsonValue object = JsonValue::object();
  // Two levels: the pointer itself must be set, while an empty optional behind it means that no
  // snapshot was found.
  const std::optional<QuotaSnapshot>& snapshot = *quota.snapshot;
  object.add("recorded_at", snapshot ? JsonValue::from_string(snapshot->recorded_at_text) : JsonValue::null_value());
  const auto window_json = [&](const std::optional<QuotaWindow>* window) {
    // The order of the tests matters: without a snapshot `window` is a null pointer, and the first
    // test keeps the second from dereferencing it. A snapshot may also lack just one of its
    // windows.
    if (!snapshot || !*window) return JsonValue::null_value();
    const QuotaWindow& w = **window;
    JsonValue value = JsonValue::object();
    value.add("used_percent", JsonValue::from_double(w.used_percent));
    value.add("window_minutes", optional_integer(w.window_minutes));
    value.add("resets_at", optional_integer(w.resets_at));
    // The flag and the text below get the same instant, so both judge the reset against one clock
    // reading.
    value.add("reset_passed", JsonValue::from_bool(quota_reset_passed(w, quota.now)));
    value.add("text", JsonValue::from_string(quota_window_text(w, *snapshot, quota.now)));
    return value;
  };
  // The address is taken only when a snapshot exists, since there is no member to point at
  // otherwise.
  object.add("primary", window_json(snapshot ? &snapshot->primary : nullptr));
  object.add("secondary", window_json(snapshot ? &snapshot->secondary : nullptr));
  return object;
}

}  // namespace

// The rows keep the order of `summary`, and the closing row takes its figures from `totals`
// instead of adding up the rows here.
std::string csv_report_text(const std::vector<ProjectSummary>& summary,
                            const UsageTotals& totals) {
  std::vector<CsvRecord> records;
  records.push_back({std::string("项目"), std::string("会话数"), std::string("Token"),
                     std::string("估算费用(¥)"), std::string("模型明细")});
  for (const ProjectSummary& project : summary)
    records.push_back({project.project, project.sessions, project.tokens, project.cost_cny,
                       project.detail});
  // The empty last field keeps this row at five columns like the header.
  records.push_back({std::string("合计"), totals.sessions, totals.tokens,
                     total_cost_field(totals), std::string()});
  return csv_text(records);
}

// Unlike the project report this has no closing total, so an empty trend leaves just the header.
std::string trend_csv_text(const std::vector<TrendPoint>& points) {
  std::vector<CsvRecord> records;
  records.push_back({std::string("时间"), std::string("会话数"), std::string("Token"),
                     std::string("估算费用(元)")});
  for (const TrendPoint& point : points)
    records.push_back({point.period, point.sessions, point.tokens, point.cost_cny});
  return csv_text(records);
}

// Every pointer in `data` except `sessions` must be set. Optional sections are left out when they
// do not apply, whereas a quota that was asked for but not found is still written, with nulls
// inside.
std::string json_report_text(const ReportData& data) {
  // Blended prices stay plain numbers; the models priced by kind have their
  // three prices (a kind the price left out at the input price it falls back
  // to) in a member of their own, written only when some model has them.
  JsonValue prices = JsonValue::object();
  JsonValue kind_prices = JsonValue::object();
  for (const auto& [model, price] : *data.prices) {
    // Each model lands in exactly one of the two objects: a blended price of 2.0 becomes a plain
    // 2.0 here, and the loop moves on before the split prices.
    if (!price.by_kind) {
      prices.add(model, JsonValue::from_double(price.input));
      continue;
    }
    JsonValue kinds = JsonValue::object();
    kinds.add(std::string(KIND_INPUT), JsonValue::from_double(price.input));
    kinds.add(std::string(KIND_CACHED_INPUT), JsonValue::from_double(price.cached_input_rate()));
    kinds.add(std::string(KIND_OUTPUT), JsonValue::from_double(price.output_rate()));
    kind_prices.add(model, std::move(kinds));
  }

  JsonValue projects = JsonValue::array();
  for (const ProjectSummary& project : *data.summary) projects.push(project_json(project));

  JsonValue trend = JsonValue::object();
  // Both trends are written whatever --trend says; that option only picks the one for the console
  // and the trend CSV.
  trend.add("day", trend_json(*data.trend_day));
  trend.add("month", trend_json(*data.trend_month));

  JsonValue totals = JsonValue::object();
  totals.add("sessions", JsonValue::from_integer(data.totals.sessions));
  totals.add("tokens", JsonValue::from_integer(data.totals.tokens));
  totals.add("cost_cny", total_cost_json(data.totals));

  JsonValue document = JsonValue::object();
  document.add("source", JsonValue::from_string(data.source.string()));
  document.add("prices_cny_per_million", std::move(prices));
  if (!kind_prices.members.empty()) document.add("kind_prices_cny_per_million", std::move(kind_prices));
  document.add("projects", std::move(projects));
  document.add("trend", std::move(trend));
  document.add("totals", std::move(totals));
  // Null means the list was not asked for; an empty list still gives an empty array.
  if (data.sessions != nullptr) {
    JsonValue sessions = JsonValue::array();
    for (const SessionLine& line : *data.sessions) sessions.push(session_json(line));
    document.add("sessions", std::move(sessions));
  }
  // Written only above zero, so a missing key means that no fork was left unresolved.
  if (data.unresolved_forks > 0)
    document.add("unresolved_forks", JsonValue::from_integer(data.unresolved_forks));
  if (data.quota) document.add("quota", quota_json(*data.quota));
  return std::string(BOM) + to_json_text(document);
}

// Works on the path's text against the current directory, without resolving links: from /home/u,
// "out/../a.csv" shows as /home/u/a.csv. run_report's writer uses it for the message and opens the
// path as given.
std::filesystem::path confirmation_path(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal();
}

}  // namespace brelwick
