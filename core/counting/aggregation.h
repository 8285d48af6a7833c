// Grouping session rows into per-project summaries and per-period trends
// with estimated costs. Pure computation: no files, no messages, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/rollout_scan.h"
#include "client/session_index.h"
#include "prices/price_file.h"

namespace brelwick {

inline constexpr std::string_view UNKNOWN_PROJECT = "(未知项目)";
inline constexpr std::string_view UNKNOWN_MODEL = "unknown";
// Follows the cost of a model priced by kind in a project's detail text.
inline constexpr std::string_view KIND_PRICED_MARK = "分项计价";

struct ProjectSummary {
  std::string project;        // display path
  std::string project_short;  // short_name(project)
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  std::int64_t cached_input = 0;
  std::int64_t uncached_input = 0;
  std::int64_t output_tokens = 0;
  std::int64_t usage_sessions = 0;
  double cost_cny = 0.0;  // rounded to cents
  std::string detail;
  std::vector<std::string> unknown_models;  // ascending

  friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

struct TrendPoint {
  std::string period;  // "%Y-%m-%d" or "%Y-%m"
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  double cost_cny = 0.0;  // rounded to cents
  std::vector<std::pair<std::string, std::int64_t>> models;  // ascending by name
  // What was priced of each entry of `models`, in the same order: the split
  // that a price by kind needs. Empty in a point built by hand, whose models
  // are then priced as if every token were input.
  std::vector<PricedTokens> model_spend{};

  friend bool operator==(const TrendPoint&, const TrendPoint&) = default;
};

// "(未知项目)" for NULL or empty; otherwise trimmed and stripped of one
// leading \\?\ prefix.
std::string normalize_project(const std::optional<std::string>& cwd);

// The grouping key: the placeholder itself, else the full case folding.
std::string project_key(std::string_view display_path);

// project_key of each distinct display path, worked out once: case folding
// costs more than the rest of grouping a row, and a home's rows name few
// folders.
class ProjectKeys {
 public:
  const std::string& of(const std::string& display_path);

 private:
  std::unordered_map<std::string, std::string> keys_;
};

// The last two path pieces joined by a backslash (slashes read as
// backslashes, empty pieces dropped); one piece alone; the path unchanged
// when it has no piece.
std::string short_name(std::string_view display_path);

// Where a session came from.
enum class SessionKind { session, fork, subagent };

// Part of a session's own spend that lies elsewhere than where the session
// is counted: responses spent in another project, on another model or on
// another local day than the index gives.
struct SpendShare {
  std::optional<std::string> cwd;  // the folder it was spent in
  std::string model;               // the model that answered
  std::int64_t spent_at = 0;       // when, whole seconds; its local day is its period
  std::int64_t tokens = 0;
  std::optional<UsageDetail> split;

  friend bool operator==(const SpendShare&, const SpendShare&) = default;
};

// One session as the tables count it: its own spend, not what a fork
// inherited from its parent.
struct SessionSpend {
  SessionRow row;                    // as the index gives it
  std::int64_t tokens = 0;           // own tokens
  std::optional<UsageDetail> split;  // own split, when the log gives one
  // The parts of `tokens` and `split` spent in other projects, on other
  // models or on other days; the rest belongs to the project of row.cwd,
  // the row's model and the day it was created, where the session is
  // counted.
  std::vector<SpendShare> shares;
  // False for a session created before the read's cut-off that spent
  // within it: its shares are that spend, and the session itself is not
  // counted again.
  bool counted = true;
  SessionKind kind = SessionKind::session;
  std::optional<std::string> parent_id;
  std::optional<std::string> title;
  // A subagent's nickname and role, as the index gives them.
  std::optional<std::string> agent_nickname;
  std::optional<std::string> agent_role;

  friend bool operator==(const SessionSpend&, const SessionSpend&) = default;
};

// What is left of a session's spend where it is counted, its shares taken
// off; no count below 0.
struct HomeSpend {
  std::int64_t tokens = 0;
  std::optional<UsageDetail> split;
};
HomeSpend home_spend(const SessionSpend& session);

// The model a row counts under: its own, "unknown" when NULL or empty.
std::string model_name(const SessionRow& row);

// One session's own tokens, each part at the price of the model that spent
// it (0 without one; by kind with its split when it has one), rounded to
// cents as a project's or a period's cost is.
double session_cost(const SessionSpend& session, const PriceTable& prices);

std::vector<ProjectSummary> build_project_summary(const std::vector<SessionSpend>& sessions,
                                                  const PriceTable& prices, bool include_zero = false);

// One model's spend over every project: each session's part where it is
// counted goes to the session's model, each share to the model that spent
// it. Sessions are counted at their own model only, as in the project
// summaries, so both add up to the same sessions, tokens and split.
struct ModelSummary {
  std::string model;
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  std::int64_t cached_input = 0;
  std::int64_t uncached_input = 0;
  std::int64_t output_tokens = 0;
  double cost_cny = 0.0;  // rounded to cents
  bool priced = false;    // the price table has an entry for the model
  bool by_kind = false;   // that entry prices each kind of token
  // Cached input over all input, for the tokens that came with a split;
  // nothing when none of them was input.
  std::optional<double> cache_hit_rate;
  // This model's rounded cost over the sum of all models' rounded costs;
  // 0 when that sum is not above 0 or not finite.
  double cost_share = 0.0;

  friend bool operator==(const ModelSummary&, const ModelSummary&) = default;
};

// Highest rounded cost first, equal costs by model name; nan costs last.
// Sessions without own tokens are left out unless `include_zero`, as in
// build_project_summary.
std::vector<ModelSummary> build_model_summary(const std::vector<SessionSpend>& sessions, const PriceTable& prices,
                                              bool include_zero = false);

// The totals shown under a table: counts summed exactly (CountOverflowError
// rather than a wrapped figure), costs with the compensated sum, not rounded.
struct UsageTotals {
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  double cost = 0.0;
  // With nothing to add the total cost is the whole number 0, which the
  // report files write without a decimal point.
  bool cost_is_whole_zero = true;

  friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};

// Over the projects' sessions, tokens and rounded costs.
UsageTotals summary_totals(const std::vector<ProjectSummary>& summary);

// Over the periods' sessions, tokens and rounded costs; the cost total can
// differ from the projects' in the last cents.
UsageTotals trend_totals(const std::vector<TrendPoint>& points);

// Over the models' sessions, tokens and rounded costs.
UsageTotals model_totals(const std::vector<ModelSummary>& models);

// One model's part of a trend period: its tokens and its estimated cost,
// priced the way build_trend prices the period (priced_cost, 0.0 for a
// model without a price) and not rounded, so the parts of a period add
// up to its cost_cny within a cent.
struct ModelShare {
  std::string model;
  std::int64_t tokens = 0;
  double cost_cny = 0.0;
  bool priced = false;  // the price table has an entry for the model

  friend bool operator==(const ModelShare&, const ModelShare&) = default;
};

// The parts of `point`, one per entry of its `models`, in the same order.
std::vector<ModelShare> period_model_shares(const TrendPoint& point, const PriceTable& prices);

// The period of a trend. The words "day" and "month" belong to what users
// type and read (the report's --trend option, the JSON report's keys); the
// program passes this around instead.
enum class TrendUnit { day, month };

// Raised when a session's creation time has no local date with a four-digit
// year; it carries that creation time (seconds since the epoch).
class LocalDateError : public std::runtime_error {
 public:
  explicit LocalDateError(std::int64_t created_at);
  std::int64_t created_at() const { return created_at_; }

 private:
  std::int64_t created_at_;
};

// Daily or monthly periods. Raises LocalDateError when a creation time has
// no local date with a four-digit year.
std::vector<TrendPoint> build_trend(const std::vector<SessionSpend>& sessions, const PriceTable& prices,
                                    TrendUnit unit, bool include_zero = false);

}  // namespace brelwick
