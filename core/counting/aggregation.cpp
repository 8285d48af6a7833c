/*
 * Turns per-session spend into project, model and period tables, and totals over them. A session's
 * spend falls into a home part, filed under its own folder, model and creation time, and shares,
 * each filed under the folder, model and time it carries. The builders first add up integer counts
 * through add_counts, then look up prices, turn the counts into costs, round each row to cents and
 * order the rows. The three tables use the same rule for leaving sessions out and the same
 * home_spend, which keeps their counts in step.
 */
#include "counting/aggregation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "formats/number_format.h"
#include "formats/text_rules.h"

namespace brelwick {

LocalDateError::LocalDateError(std::int64_t created_at)
    : std::runtime_error("no local date for the creation time " + std::to_string(created_at)),
      created_at_(created_at) {}

namespace {

// Counts of one model within one project. Whatever goes into tokens also goes either into unsplit
// or, by way of its split, into cached, uncached and output.
struct ModelTally {
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  std::int64_t cached = 0;
  std::int64_t uncached = 0;
  std::int64_t output = 0;
  // Grows only for a counted session whose home part has a split. Shares raise the split counts
  // but not this one.
  std::int64_t usage_sessions = 0;
  std::int64_t unsplit = 0;  // tokens of sessions and shares without a split
  bool has_split = false;    // some session or share gave a token split
};

struct ProjectEntry {
  std::string_view display_path;  // held by the lookup of the summary being built
  // Ordered by name: costs are added and details listed in this order.
  std::map<std::string, ModelTally> models;
};

struct PeriodTally {
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  // In order of first occurrence, which is the order the cost terms are
  // added in.
  std::vector<std::pair<std::string, PricedTokens>> models;
};

// Adds tokens that were spent at one model to what is priced of it; the
// split, when there is one, prices them by kind.
void add_spend(PricedTokens& spend, std::int64_t tokens, const std::optional<UsageDetail>& split) {
  // The total grows in both cases; after that either unsplit or the three kinds grow, not both.
  // 100 tokens without a split add 100 to tokens and 100 to unsplit.
  spend.tokens = add_counts(spend.tokens, tokens);
  if (!split) {
    spend.unsplit = add_counts(spend.unsplit, tokens);
    return;
  }
  spend.cached = add_counts(spend.cached, split->cached_input);
  spend.uncached = add_counts(spend.uncached, uncached_input(*split));
  spend.output = add_counts(spend.output, split->output);
}

// A model's cost at its entry in the table, 0.0 without one.
double model_cost(const PricedTokens& spend, const std::optional<ModelPrice>& price) {
  // A model without a price still has its tokens counted; it just adds nothing to the cost.
  // Callers report the missing price themselves, through unknown_models or priced.
  return price ? priced_cost(spend, *price) : 0.0;
}

std::string millions(std::int64_t count) { return format_two_decimals(static_cast<double>(count) / 1'000'000.0); }

// The result depends on the local time zone of the process. Both forms are zero-padded to a fixed
// width, so sorting them as text sorts them by time; build_trend's map relies on that.
std::string period_of(std::int64_t created_at, bool daily) {
  const std::time_t t = static_cast<std::time_t>(created_at);
  std::tm local{};
  // The null test must come first, since local holds no date when the conversion fails. tm_year
  // counts from 1900, and years outside 1 to 9999 are refused because they would break the fixed
  // width.
  if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    throw LocalDateError(created_at);
  char text[48];
  if (daily)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  else
    std::snprintf(text, sizeof text, "%04d-%02d", local.tm_year + 1900, local.tm_mon + 1);
  return text;
}

}  // namespace

std::string model_name(const SessionRow& row) {
  if (!row.model || row.model->empty()) return std::string(UNKNOWN_MODEL);
  return *row.model;
}

// Starts from the session's full spend and takes off the shares one after another. A session of
// 1000 tokens with shares of 300 and 200 keeps 500 at home.
HomeSpend home_spend(const SessionSpend& session) {
  HomeSpend home{session.tokens, session.split};
  for (const SpendShare& share : session.shares) {
    home.tokens = subtract_counts(home.tokens, share.tokens);
    // Kinds can be taken off only when both sides have a split. A share without one lowers the
    // token count alone.
    if (home.split && share.split) {
      home.split->input = subtract_counts(home.split->input, share.split->input);
      home.split->cached_input = subtract_counts(home.split->cached_input, share.split->cached_input);
      home.split->output = subtract_counts(home.split->output, share.split->output);
    }
  }
  // Clamped once, after all shares are off. Shares of 700 and 600 against 1000 tokens leave -300,
  // which becomes 0; the tables still count both shares in full.
  home.tokens = std::max<std::int64_t>(0, home.tokens);
  if (home.split) {
    home.split->input = std::max<std::int64_t>(0, home.split->input);
    home.split->cached_input = std::max<std::int64_t>(0, home.split->cached_input);
    home.split->output = std::max<std::int64_t>(0, home.split->output);
  }
  return home;
}

// Prices the home part and each share separately, since each may have a different model, and
// rounds only the final sum.
double session_cost(const SessionSpend& session, const PriceTable& prices) {
  if (session.shares.empty()) {
    // As every table counts it: no count below 0, whatever the log says.
    const HomeSpend home = home_spend(session);
    PricedTokens spend;
    add_spend(spend, home.tokens, home.split);
    return round_cents(model_cost(spend, prices.find(model_name(session.row))));
  }
  std::vector<double> terms;
  terms.reserve(session.shares.size() + 1);
  const HomeSpend home = home_spend(session);
  PricedTokens home_part;
  add_spend(home_part, home.tokens, home.split);
  terms.push_back(model_cost(home_part, prices.find(model_name(session.row))));
  for (const SpendShare& share : session.shares) {
    PricedTokens part;
    add_spend(part, share.tokens, share.split);
    terms.push_back(model_cost(part, prices.find(share.model)));
  }
  // Rounding each term first would lose small parts: two terms of 0.004 add up to 0.008 and round
  // to 0.01, while rounded one by one they would give 0.
  return round_cents(neumaier_sum(terms));
}

std::string normalize_project(const std::optional<std::string>& cwd) {
  if (!cwd || cwd->empty()) return std::string(UNKNOWN_PROJECT);
  return trim_windows_path(*cwd);
}

// Paths that differ only in letter case, such as C:\Work and c:\work, get the same key and so land
// in one project.
std::string project_key(std::string_view display_path) {
  if (display_path == UNKNOWN_PROJECT) return std::string(display_path);
  return case_fold(display_path);
}

// Not const, because a miss stores the new key; concurrent calls on one object need a lock. The
// returned reference survives later insertions, as an unordered_map does not move its elements
// when it grows.
const std::string& ProjectKeys::of(const std::string& display_path) {
  auto it = keys_.find(display_path);
  if (it == keys_.end()) it = keys_.emplace(display_path, project_key(display_path)).first;
  return it->second;
}

// C:\work\app gives the pieces C:, work and app, and the result work\app. The pieces are views
// into the argument and are copied before returning.
std::string short_name(std::string_view display_path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the last piece like a
  // separator does. The size test comes first in the condition below, so that extra step reads no
  // character.
  for (std::size_t i = 0; i <= display_path.size(); ++i) {
    if (i == display_path.size() || display_path[i] == '/' || display_path[i] == '\\') {
      // Doubled or leading separators give i == start and add no piece, so a//b yields a and b.
      if (i > start) pieces.push_back(display_path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.empty()) return std::string(display_path);
  if (pieces.size() == 1) return std::string(pieces[0]);
  std::string out(pieces[pieces.size() - 2]);
  out += '\\';
  out += pieces.back();
  return out;
}

// Works in two passes: the first only adds up integers per project and model, the second prices
// each model once from its full counts. Projects are created in the order in which spend is first
// filed under them, which decides ties in the final sort.
std::vector<ProjectSummary> build_project_summary(const std::vector<SessionSpend>& sessions,
                                                  const PriceTable& prices, bool include_zero) {
  // Every distinct display path and every distinct key is held once: a
  // history of a hundred thousand folders makes these maps as large as the
  // summaries they produce. A key's slot records the first display path seen
  // for it (a view of that path's place in `slot_of_display`, whose keys never
  // move) and its project, once one has been counted.
  constexpr std::size_t NO_PROJECT = static_cast<std::size_t>(-1);
  struct KeySlot {
    std::string_view display;
    std::size_t project = NO_PROJECT;
  };
  std::unordered_map<std::string, std::size_t> slot_of_display;
  std::unordered_map<std::string, std::size_t> slot_of_key;
  std::vector<KeySlot> slots;
  std::vector<ProjectEntry> projects;

  // A display path seen before is found without case folding it again. The returned reference
  // holds only until the next call, because a new slot may make the vector reallocate.
  const auto slot_for = [&](std::string display) -> KeySlot& {
    if (const auto known = slot_of_display.find(display); known != slot_of_display.end()) return slots[known->second];
    // The key is worked out before display is moved from below. slots.size() is the index the new
    // slot will get, so a created entry must be followed by exactly one push_back.
    const auto [by_key, created] = slot_of_key.try_emplace(project_key(display), slots.size());
    const std::size_t slot = by_key->second;
    const auto placed = slot_of_display.emplace(std::move(display), slot).first;
    // The view must point at the string stored in the map, not at the local one, which is gone
    // when the lambda returns.
    if (created) slots.push_back(KeySlot{placed->first});
    return slots[slot];
  };
  // The tally of a model in a project, the project created on first use.
  const auto tally_of = [&](std::string display, const std::string& model) -> ModelTally& {
    KeySlot& slot = slot_for(std::move(display));
    // Slots refer to projects by index because the projects vector reallocates as it grows.
    if (slot.project == NO_PROJECT) {
      slot.project = projects.size();
      projects.push_back(ProjectEntry{slot.display, {}});
    }
    return projects[slot.project].models[model];
  };
  // Handles the kinds only; tokens, unsplit and usage_sessions are left to the caller.
  const auto add_split = [](ModelTally& tally, const UsageDetail& usage) {
    tally.has_split = true;
    tally.cached = add_counts(tally.cached, usage.cached_input);
    tally.uncached = add_counts(tally.uncached, uncached_input(usage));
    tally.output = add_counts(tally.output, usage.output);
  };

  for (const SessionSpend& session : sessions) {
    const SessionRow& row = session.row;
    std::string display = normalize_project(row.cwd);
    // Skipping a session also skips its shares. If a skipped row has C:\App and a later counted
    // one has c:\app, the project is shown as C:\App.
    if (!(include_zero || session.tokens != 0)) {
      // Left out, but its folder may still name the project first.
      slot_for(std::move(display));
      continue;
    }

    const std::string model = model_name(row);
    // What was spent elsewhere is taken off this project's part.
    const HomeSpend home = home_spend(session);
    // When the session is not counted, its home part is dropped here and only the shares below are
    // filed.
    if (session.counted) {
      ModelTally& tally = tally_of(std::move(display), model);
      tally.sessions = add_counts(tally.sessions, 1);
      tally.tokens = add_counts(tally.tokens, home.tokens);
      if (home.split) {
        tally.usage_sessions = add_counts(tally.usage_sessions, 1);
        add_split(tally, *home.split);
      } else {
        tally.unsplit = add_counts(tally.unsplit, home.tokens);
      }
    } else {
      slot_for(std::move(display));
    }
    // The other projects and models get the tokens, not the session.
    for (const SpendShare& share : session.shares) {
      // May create a project that no session is counted in; it then shows tokens with 0 sessions.
      ModelTally& other = tally_of(normalize_project(share.cwd), share.model);
      other.tokens = add_counts(other.tokens, share.tokens);
      if (share.split)
        add_split(other, *share.split);
      else
        other.unsplit = add_counts(other.unsplit, share.tokens);
    }
  }

  std::vector<ProjectSummary> summaries;
  summaries.reserve(projects.size());
  for (const ProjectEntry& entry : projects) {
    ProjectSummary summary;
    // Copied because the view points into slot_of_display, which ends with this function.
    summary.project = std::string(entry.display_path);
    summary.project_short = short_name(entry.display_path);
    double cost = 0.0;
    std::string detail;
    for (const auto& [model, tally] : entry.models) {
      summary.sessions = add_counts(summary.sessions, tally.sessions);
      summary.tokens = add_counts(summary.tokens, tally.tokens);
      summary.cached_input = add_counts(summary.cached_input, tally.cached);
      summary.uncached_input = add_counts(summary.uncached_input, tally.uncached);
      summary.output_tokens = add_counts(summary.output_tokens, tally.output);
      summary.usage_sessions = add_counts(summary.usage_sessions, tally.usage_sessions);

      const auto price = prices.find(model);
      if (!price) summary.unknown_models.push_back(model);  // already ascending
      // The values follow the field order of PricedTokens: tokens, unsplit, cached, uncached,
      // output. All are plain integers, so a swapped pair would compile and misprice without
      // notice.
      const double this_cost = model_cost({tally.tokens, tally.unsplit, tally.cached, tally.uncached, tally.output}, price);
      // Adds the unrounded cost, so the two-decimal costs in the detail text need not add up
      // exactly to cost_cny.
      cost += this_cost;
      // A model with no tokens gets no detail text, though it can still appear in unknown_models.
      if (tally.tokens > 0) {
        if (!detail.empty()) detail += "; ";
        detail += model + " " + millions(tally.tokens) + "M " + format_two_decimals(this_cost) + "元";
        if (price && price->by_kind) detail += std::string(" ") + std::string(KIND_PRICED_MARK);
        // The three kinds cover only tokens that came with a split, so with unsplit tokens present
        // they explain less than the model's total.
        if (tally.has_split) {
          detail += " (缓存命中 " + millions(tally.cached) + "M / 未命中 " + millions(tally.uncached) +
                    "M / 输出 " + millions(tally.output) + "M)";
        }
      }
    }
    summary.cost_cny = round_cents(cost);
    summary.detail = std::move(detail);
    summaries.push_back(std::move(summary));
  }

  // Highest rounded cost first; equal costs keep the order of first counted
  // rows. A nan cost has no place in that order, so those projects go last,
  // in their own first-row order.
  std::stable_sort(summaries.begin(), summaries.end(), [](const ProjectSummary& a, const ProjectSummary& b) {
    // A plain > is false both ways for nan, which would make nan equal to every cost and break the
    // ordering std::stable_sort requires. Here a number precedes nan, and two nans count as equal.
    const bool a_nan = std::isnan(a.cost_cny), b_nan = std::isnan(b.cost_cny);
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a.cost_cny > b.cost_cny;
  });
  return summaries;
}

// Follows the same filing rules as build_project_summary but ignores folders, so a model's home
// parts and shares from every project meet in one entry.
std::vector<ModelSummary> build_model_summary(const std::vector<SessionSpend>& sessions, const PriceTable& prices,
                                              bool include_zero) {
  struct Entry {
    std::int64_t sessions = 0;
    PricedTokens spend;
  };
  std::map<std::string, Entry> models;
  for (const SessionSpend& session : sessions) {
    if (!(include_zero || session.tokens != 0)) continue;
    if (session.counted) {
      Entry& entry = models[model_name(session.row)];
      entry.sessions = add_counts(entry.sessions, 1);
      // What is left where the session is counted, never below 0, as the
      // project table counts it.
      const HomeSpend home = home_spend(session);
      add_spend(entry.spend, home.tokens, home.split);
    }
    // Runs for uncounted sessions too. A model met only in shares ends up with tokens and 0
    // sessions.
    for (const SpendShare& share : session.shares) add_spend(models[share.model].spend, share.tokens, share.split);
  }

  std::vector<ModelSummary> summaries;
  summaries.reserve(models.size());
  std::vector<double> costs;
  costs.reserve(models.size());
  for (const auto& [model, entry] : models) {
    const std::optional<ModelPrice> price = prices.find(model);
    ModelSummary summary;
    summary.model = model;
    summary.sessions = entry.sessions;
    summary.tokens = entry.spend.tokens;
    summary.cached_input = entry.spend.cached;
    summary.uncached_input = entry.spend.uncached;
    summary.output_tokens = entry.spend.output;
    summary.cost_cny = round_cents(model_cost(entry.spend, price));
    summary.priced = price.has_value();
    summary.by_kind = price && price->by_kind;
    // 300 cached and 700 uncached tokens give a rate of 0.3. Unsplit tokens are not part of this,
    // and without any input the rate stays unset rather than dividing by 0.
    const std::int64_t input = add_counts(entry.spend.cached, entry.spend.uncached);
    if (input > 0) summary.cache_hit_rate = static_cast<double>(entry.spend.cached) / static_cast<double>(input);
    // Shares are based on the rounded costs the rows show, so this must come after rounding.
    costs.push_back(summary.cost_cny);
    summaries.push_back(std::move(summary));
  }
  const double total = neumaier_sum(costs);
  // Costs of 3.00 and 1.00 give shares of 0.75 and 0.25. If the total is 0 or not finite, every
  // share keeps its default of 0.
  if (std::isfinite(total) && total > 0.0) {
    for (ModelSummary& summary : summaries) {
      if (std::isfinite(summary.cost_cny)) summary.cost_share = summary.cost_cny / total;
    }
  }
  // The map gave them by name; the sort keeps that order among equal costs.
  std::stable_sort(summaries.begin(), summaries.end(), [](const ModelSummary& a, const ModelSummary& b) {
    const bool a_nan = std::isnan(a.cost_cny), b_nan = std::isnan(b.cost_cny);
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a.cost_cny > b.cost_cny;
  });
  return summaries;
}

// Files home parts under the creation time and shares under the time they were spent, then prices
// each period on its own. One time without a valid local date ends the whole build with
// LocalDateError.
std::vector<TrendPoint> build_trend(const std::vector<SessionSpend>& sessions, const PriceTable& prices,
                                    TrendUnit unit, bool include_zero) {
  const bool daily = unit == TrendUnit::day;
  std::map<std::string, PeriodTally> periods;  // ascending period names

  const auto add_to = [](PeriodTally& tally, const std::string& model, std::int64_t tokens,
                         const std::optional<UsageDetail>& split) {
    tally.tokens = add_counts(tally.tokens, tokens);
    // A linear search over a vector keeps the models in order of first occurrence, which a map
    // would lose.
    auto it = std::find_if(tally.models.begin(), tally.models.end(), [&](const auto& m) { return m.first == model; });
    if (it == tally.models.end()) {
      tally.models.emplace_back(model, PricedTokens{});
      // Taken anew because emplace_back may have reallocated the vector and invalidated the old
      // iterator.
      it = std::prev(tally.models.end());
    }
    add_spend(it->second, tokens, split);
  };
  for (const SessionSpend& session : sessions) {
    const SessionRow& row = session.row;
    if (!(include_zero || session.tokens != 0)) continue;
    if (session.counted) {
      // A missing creation time counts as 0, the epoch: 1970-01-01 in UTC, but 1969-12-31 in zones
      // west of it.
      PeriodTally& tally = periods[period_of(row.created_at.value_or(0), daily)];
      tally.sessions = add_counts(tally.sessions, 1);
      const HomeSpend home = home_spend(session);
      add_to(tally, model_name(row), home.tokens, home.split);
    }
    // A session created on 31 January with a share spent on 1 February appears in both months by
    // tokens, but is counted as a session in January only.
    for (const SpendShare& share : session.shares)
      add_to(periods[period_of(share.spent_at, daily)], share.model, share.tokens, share.split);
  }

  std::vector<TrendPoint> points;
  points.reserve(periods.size());
  for (auto& [period, tally] : periods) {
    std::vector<double> terms;
    terms.reserve(tally.models.size());
    // Must run before the sort below, since the terms are to be added in order of first occurrence
    // and floating-point sums can depend on order.
    for (const auto& [model, spend] : tally.models) terms.push_back(model_cost(spend, prices.find(model)));

    TrendPoint point;
    point.period = period;
    point.sessions = tally.sessions;
    point.tokens = tally.tokens;
    point.cost_cny = round_cents(neumaier_sum(terms));
    // Names are unique within a period, so there are no ties and a stable sort is not needed.
    std::sort(tally.models.begin(), tally.models.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    point.models.reserve(tally.models.size());
    point.model_spend.reserve(tally.models.size());
    for (auto& [model, spend] : tally.models) {
      // Moves the name out of the tally, which is not read again afterwards. Both vectors get one
      // entry per turn, because period_model_shares pairs them by index.
      point.models.emplace_back(std::move(model), spend.tokens);
      point.model_spend.push_back(spend);
    }
    points.push_back(std::move(point));
  }
  return points;
}

namespace {

// Works for any row type with sessions, tokens and cost_cny, so the three tables are totalled by
// the same rule. The costs added are the rows' rounded ones.
template <class Record>
UsageTotals totals_of(const std::vector<Record>& records) {
  UsageTotals totals;
  std::vector<double> costs;
  costs.reserve(records.size());
  for (const Record& record : records) {
    totals.sessions = add_counts(totals.sessions, record.sessions);
    totals.tokens = add_counts(totals.tokens, record.tokens);
    costs.push_back(record.cost_cny);
  }
  totals.cost_is_whole_zero = records.empty();
  totals.cost = records.empty() ? 0.0 : neumaier_sum(costs);
  return totals;
}

}  // namespace

UsageTotals summary_totals(const std::vector<ProjectSummary>& summary) { return totals_of(summary); }

UsageTotals trend_totals(const std::vector<TrendPoint>& points) { return totals_of(points); }

UsageTotals model_totals(const std::vector<ModelSummary>& models) { return totals_of(models); }

std::vector<ModelShare> period_model_shares(const TrendPoint& point, const PriceTable& prices) {
  std::vector<ModelShare> shares;
  shares.reserve(point.models.size());
  // Entries are paired by index, so the split is used only when both lists have the same length.
  // Otherwise each model's tokens are passed as unsplit: 500 tokens become {500, 500, 0, 0, 0}.
  const bool have_spend = point.model_spend.size() == point.models.size();
  for (std::size_t i = 0; i < point.models.size(); ++i) {
    const auto& [model, tokens] = point.models[i];
    // Without the split of each model, every token is priced as input.
    const PricedTokens spend = have_spend ? point.model_spend[i] : PricedTokens{tokens, tokens, 0, 0, 0};
    const std::optional<ModelPrice> price = prices.find(model);
    shares.push_back({model, tokens, model_cost(spend, price), price.has_value()});
  }
  return shares;
}

}  // namespace brelwick
