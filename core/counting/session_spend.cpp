#include "counting/session_spend.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>

#include "client/compressed_rollout.h"
#include "client/rollout_lineage.h"
#include "formats/file_io.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "formats/number_format.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

// How many logs are opened ahead of the one being read.
constexpr std::size_t LOGS_AHEAD = 64;

UsageDetail split_less(const UsageDetail& a, const UsageDetail& b) {
  return UsageDetail{std::max<std::int64_t>(0, subtract_counts(a.input, b.input)),
                     std::max<std::int64_t>(0, subtract_counts(a.cached_input, b.cached_input)),
                     std::max<std::int64_t>(0, subtract_counts(a.output, b.output))};
}

bool log_exists(const fs::path& path) {
  const RolloutPathForms forms = rollout_path_forms(path);
  return path_exists(forms.plain) || path_exists(forms.compressed);
}

// The totals a legacy fork shares with its parent from the start: such a
// fork's log holds a copy of the parent's lines up to the fork point, so
// its sequence of totals begins with the parent's.
std::optional<TokenTotals> shared_prefix_totals(const fs::path& fork_log, const fs::path& parent_log) {
  const std::vector<TotalsStep> fork = totals_in_order(fork_log);
  const std::vector<TotalsStep> parent = totals_in_order(parent_log);
  std::optional<TokenTotals> shared;
  for (std::size_t i = 0; i < fork.size() && i < parent.size(); ++i) {
    if (!(fork[i].totals == parent[i].totals)) break;
    shared = fork[i].totals;
  }
  if (!shared) return TokenTotals{};
  return shared;
}

// The parts of a moved session's own spend that belong to other projects:
// each response's spend (the rise of the totals over the last step) goes
// to the folder of its turn; spend before any turn names a folder stays
// where the index puts the session.
std::vector<ProjectShare> spend_elsewhere(const fs::path& log, const std::string& index_key,
                                          const TokenTotals& baseline) {
  std::vector<ProjectShare> shares;
  std::unordered_map<std::string, std::size_t> positions;
  TokenTotals previous = baseline;
  for (const TotalsStep& step : totals_in_order(log)) {
    // Repeated and inherited totals add nothing.
    if (step.totals.total <= previous.total) continue;
    const TokenTotals spent{split_less(step.totals.split, previous.split),
                            subtract_counts(step.totals.total, previous.total)};
    previous = step.totals;
    if (!step.turn_cwd) continue;
    const std::string display = normalize_project(step.turn_cwd);
    const std::string key = project_key(display);
    if (key == index_key) continue;
    auto [it, created] = positions.try_emplace(key, shares.size());
    if (created) shares.push_back(ProjectShare{display, 0, UsageDetail{}});
    ProjectShare& share = shares[it->second];
    share.tokens = add_counts(share.tokens, spent.total);
    share.split->input = add_counts(share.split->input, spent.split.input);
    share.split->cached_input = add_counts(share.split->cached_input, spent.split.cached_input);
    share.split->output = add_counts(share.split->output, spent.split.output);
  }
  return shares;
}

// Reads the logs of a run of rows in order, opening them some way ahead of
// their read (see LogAhead) once its reader knows whether they are in the
// page cache. Rows without a log, or whose log other rows share, read as
// nothing here.
class LogReader {
 public:
  LogReader(const std::vector<std::optional<std::string>>& paths, const std::vector<bool>& shared, bool quota)
      : paths_(&paths), shared_(&shared), reader_(quota) {}

  void start(std::size_t begin, std::size_t end) {
    ahead_.clear();
    next_ = begin;
    end_ = end;
  }

  RolloutFacts read(std::size_t i) {
    const std::size_t window = reader_.cache_known() ? LOGS_AHEAD : 1;
    for (; next_ < end_ && next_ < i + window; ++next_) {
      ahead_.emplace_back();
      if ((*shared_)[next_]) continue;
      if (auto path = normalize_rollout_text((*paths_)[next_]))
        ahead_.back().emplace(std::move(*path), reader_.advise_ahead());
    }
    std::optional<LogAhead> log = std::move(ahead_.front());
    ahead_.pop_front();
    if (!log) return {};
    return reader_.read(*log);
  }

 private:
  const std::vector<std::optional<std::string>>* paths_;
  const std::vector<bool>* shared_;
  RolloutReader reader_;
  std::deque<std::optional<LogAhead>> ahead_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

SourceLineage lineage_of_source(const std::optional<std::string>& source) {
  SourceLineage lineage;
  if (!source || source->find("subagent") == std::string::npos) return lineage;
  const auto doc = try_parse_json(*source);
  if (!doc) {
    lineage.subagent = *source == "subagent";
    return lineage;
  }
  if (doc->kind == JsonValue::Kind::string) {
    lineage.subagent = doc->text == "subagent";
    return lineage;
  }
  const JsonValue* subagent = doc->find_last("subagent");
  if (subagent == nullptr) return lineage;
  lineage.subagent = true;
  if (const JsonValue* spawn = subagent->find_last("thread_spawn"); spawn != nullptr) {
    if (const JsonValue* parent = spawn->find_last("parent_thread_id");
        parent != nullptr && parent->kind == JsonValue::Kind::string)
      lineage.parent_id = parent->text;
  }
  return lineage;
}

SessionSpendReading read_session_spend(const IndexLocation& index, std::optional<CutoffInstant> since,
                                       bool quota_wanted, const BlockReadPlan& plan) {
  SessionSpendReading reading;
  // The rows become sessions as they are read; beside each, only what the
  // counting still needs of it.
  std::vector<SessionSpend>& sessions = reading.sessions;
  std::vector<std::optional<std::string>>& paths = reading.rollout_paths;  // as stored
  std::vector<SourceLineage> sources;
  for_each_session(
      index, since,
      [&](IndexedSession&& row) {
        SessionSpend session;
        session.row = std::move(row.row);
        session.tokens = session.row.tokens_used.value_or(0);
        session.title = std::move(row.title);
        session.agent_nickname = std::move(row.agent_nickname);
        session.agent_role = std::move(row.agent_role);
        sessions.push_back(std::move(session));
        paths.push_back(std::move(row.rollout_path));
        sources.push_back(lineage_of_source(row.source));
      },
      [&] {
        sessions.clear();
        paths.clear();
        sources.clear();
      });

  // Rows that name the same log share one read of it. Only such logs are
  // remembered, found by sorting the rows by their path text.
  std::vector<std::uint32_t> order(sessions.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&paths](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });
  std::vector<bool> shared(sessions.size(), false);
  for (std::size_t i = 1; i < order.size(); ++i)
    if (paths[order[i]] && paths[order[i]] == paths[order[i - 1]]) shared[order[i]] = shared[order[i - 1]] = true;
  std::unordered_map<std::string, RolloutFacts> shared_facts;  // by the path text

  // A fork's parent is looked up by id only when the fork's own log does not
  // say what it inherited, which is rare: the map is built on first need.
  std::unordered_map<std::string, std::optional<fs::path>> log_of_id;
  bool ids_mapped = false;
  const auto parent_log = [&](const std::string& id) -> std::optional<fs::path> {
    if (!ids_mapped) {
      ids_mapped = true;
      for (std::size_t j = 0; j < sessions.size(); ++j)
        if (sessions[j].row.id) log_of_id.try_emplace(*sessions[j].row.id, normalize_rollout_path(paths[j]));
      if (since) {
        // The parent may be older than the cut-off.
        reading.all_rollout_paths = load_rollout_paths(index);
        for (const auto& [other, path] : reading.all_rollout_paths)
          if (other) log_of_id.try_emplace(*other, normalize_rollout_path(path));
      }
    }
    if (auto found = log_of_id.find(id); found != log_of_id.end()) return found->second;
    return std::nullopt;
  };

  QuotaChoice quota;
  // Shared logs are read here, once each, as their first row comes.
  RolloutReader reader(quota_wanted);
  ProjectKeys project_keys;
  // The other logs are read a block at a time on a few threads, each with
  // its own reader, and counted here in row order.
  const auto make_reader = [&] { return LogReader(paths, shared, quota_wanted); };
  read_in_blocks(sessions.size(), plan, make_reader, [&](std::size_t i, RolloutFacts&& read) {
    SessionSpend& session = sessions[i];
    const SourceLineage& source = sources[i];

    // The log's name; a path object only where a further read needs one.
    const std::optional<std::string> path_text = normalize_rollout_text(paths[i]);
    const auto path = [&path_text] { return fs::path(*path_text); };
    RolloutFacts facts = std::move(read);
    if (path_text && shared[i]) {
      auto [it, created] = shared_facts.try_emplace(*paths[i]);
      if (created) {
        LogAhead shared_log(*path_text);
        it->second = reader.read(shared_log);
      }
      facts = it->second;
    }
    const RolloutHead& head = facts.head;
    session.split = facts.last;
    quota.add(facts.quota);
    if (source.subagent || head.subagent) {
      session.kind = SessionKind::subagent;
      session.parent_id = source.parent_id ? source.parent_id : head.forked_from_id;
    } else if (head.forked()) {
      session.kind = SessionKind::fork;
      session.parent_id = head.forked_from_id ? head.forked_from_id : head.history_base->thread_id;
    }

    // What the session's totals started from.
    std::optional<TokenTotals> baseline;
    if (head.forked()) {
      if (head.recorded_baseline) {
        baseline = head.recorded_baseline;
      } else if (session.kind == SessionKind::subagent) {
        baseline = TokenTotals{};  // a subagent's totals start at 0 even with its parent's history
      } else if (head.history_base) {
        if (auto parent = parent_log(head.history_base->thread_id); parent && log_exists(*parent)) {
          baseline = totals_before(*parent, head.history_base->end_byte_offset);
          if (!baseline) baseline = TokenTotals{};
        }
      } else if (auto parent = parent_log(*head.forked_from_id); parent && log_exists(*parent) && path_text) {
        baseline = shared_prefix_totals(path(), *parent);
      }
      if (!baseline) reading.unresolved_forks = add_counts(reading.unresolved_forks, 1);
    }
    if (baseline) {
      if (session.row.tokens_used)
        session.tokens = std::max<std::int64_t>(0, subtract_counts(*session.row.tokens_used, baseline->total));
      if (session.split) session.split = split_less(*session.split, baseline->split);
    }

    // A session whose log started in another project than the index names.
    if (path_text && head.cwd) {
      const std::string& index_key = project_keys.of(normalize_project(session.row.cwd));
      if (project_keys.of(normalize_project(head.cwd)) != index_key)
        session.elsewhere = spend_elsewhere(path(), index_key, baseline.value_or(TokenTotals{}));
    }
  });
  reading.quota = quota.result();
  return reading;
}

}  // namespace brelwick
