#include "counting/session_spend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <deque>
#include <string>
#include <unordered_map>

#include "client/compressed_rollout.h"
#include "client/rollout_reader.h"
#include "client/rollout_turns.h"
#include "counting/log_cache.h"
#include "formats/file_io.h"
#include "formats/json_reader.h"
#include "formats/json_value.h"
#include "formats/number_format.h"
#include "formats/text_rules.h"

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

void add_split_to(UsageDetail& into, const UsageDetail& part) {
  into.input = add_counts(into.input, part.input);
  into.cached_input = add_counts(into.cached_input, part.cached_input);
  into.output = add_counts(into.output, part.output);
}


// The totals a legacy fork shares with its parent from the start: such a
// fork's log holds a copy of the parent's lines up to the fork point, so
// its sequence of totals begins with the parent's.
TokenTotals shared_prefix_totals(const RolloutTurns& fork, const RolloutTurns& parent) {
  TokenTotals shared;
  for (std::size_t i = 0; i < fork.steps.size() && i < parent.steps.size(); ++i) {
    if (!(fork.steps[i].totals == parent.steps[i].totals)) break;
    shared = fork.steps[i].totals;
  }
  return shared;
}

// Folder texts compared as folders: the extended-length prefix, white space
// around it, trailing separators and letter case make no other folder.
std::string folder_identity(const std::optional<std::string>& cwd) {
  if (!cwd) return {};
  std::string folder = trim_windows_path(*cwd);
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return case_fold(folder);
}

// The local calendar day of an instant as a number (year, month, day), or
// nothing where the instant has no local date with a four-digit year.
std::optional<std::int64_t> local_day(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999)
    return std::nullopt;
  return (static_cast<std::int64_t>(local.tm_year) + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// Whole passes over the logs that forks and rewinds take their starting
// totals from, each read once however many sessions ask for it.
class WholeLogs {
 public:
  explicit WholeLogs(LogCache* cache) : cache_(cache) {}

  const RolloutTurns& of(const std::string& path) {
    auto [it, created] = logs_.try_emplace(plain_rollout_name(path));
    if (!created) return *it->second;
    std::optional<FileIdentity> identity;
    if (cache_ != nullptr && (identity = log_identity(it->first))) {
      if (auto known = cache_->find_turns(*identity)) {
        it->second = known;
        cache_->keep(*identity, nullptr, std::move(known));
        return *it->second;
      }
    }
    it->second = std::make_shared<const RolloutTurns>(read_rollout_turns(fs::path(it->first)));
    if (identity) cache_->keep(*identity, nullptr, it->second);
    return *it->second;
  }

 private:
  LogCache* cache_;
  std::unordered_map<std::string, std::shared_ptr<const RolloutTurns>> logs_;
};

// The names of the logs in the folders that forks and rewinds look through,
// each folder listed once per read (many forks look in the same day
// folders), and not at all where the cache's last read listed it and the
// folder has not changed since. Names are kept in the folder's own order,
// without the compressed form's suffix.
class FolderNames {
 public:
  explicit FolderNames(LogCache* cache) : cache_(cache) {}

  const std::vector<std::string>& of(const fs::path& folder) {
    auto [it, created] = names_.try_emplace(folder.string());
    if (!created) return *it->second;
    std::optional<FileIdentity> identity;
    if (cache_ != nullptr && (identity = file_identity(it->first))) {
      if (auto known = cache_->find_folder(it->first, *identity)) {
        it->second = known;
        cache_->keep_folder(it->first, *identity, std::move(known));
        return *it->second;
      }
    }
    auto names = std::make_shared<std::vector<std::string>>();
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      std::string name = plain_rollout_name(entry->path().filename().string());
      if (name.starts_with("rollout-") && name.ends_with(".jsonl")) names->push_back(std::move(name));
    }
    it->second = names;
    if (identity) cache_->keep_folder(it->first, *identity, std::move(names));
    return *it->second;
  }

 private:
  LogCache* cache_;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<std::string>>> names_;
};

// The instant a time-ordered id (UUID version 7) was made: its first 48
// bits are milliseconds since the epoch. The client names sessions and
// rewinds with such ids, a few milliseconds before it names their logs.
std::optional<std::int64_t> id_time(std::string_view id) {
  if (id.size() < 36 || id[8] != '-' || id[13] != '-' || id[14] != '7') return std::nullopt;
  std::int64_t ms = 0;
  for (const char c : std::string(id.substr(0, 8)) + std::string(id.substr(9, 4))) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    ms = ms * 16 + digit;
  }
  return ms / 1000;
}

// The log of a session that a rewind cut into, named by `log_id`: the
// session's first log (`rollout-<time>-<session>.jsonl`) when it is the
// session's own id, else the log an earlier rewind began
// (`rollout-<time>-<session>_<log_id>.jsonl`). The client leaves such a
// log in the folder of the day it was begun, which the id's own time
// tells; it is looked for there and beside the current log, never across
// the whole tree.
std::optional<std::string> rewound_log(FolderNames& listed, const std::string& current,
                                       const std::string& session_id, const std::string& log_id) {
  const std::string ending = (log_id == session_id ? session_id : session_id + "_" + log_id) + ".jsonl";
  const fs::path current_path(current);
  std::vector<fs::path> folders{current_path.parent_path()};
  // sessions/YYYY/MM/DD/<log>: the day folders under the same root, the
  // local day of the id's time and the days on either side of it (the id
  // is made a moment before the log's name).
  if (const auto made = id_time(log_id)) {
    const fs::path root = current_path.parent_path().parent_path().parent_path().parent_path();
    // A day either side too: the folder is the client's local day, which
    // may not be this zone's.
    for (const std::int64_t shift : {0, -60, 60, -86400, 86400}) {
      const std::time_t t = static_cast<std::time_t>(*made + shift);
      std::tm local{};
      if (root.empty() || localtime_r(&t, &local) == nullptr) continue;
      char day[32];
      std::snprintf(day, sizeof day, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
      const fs::path folder = root / day;
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
  }
  for (const fs::path& folder : folders) {
    for (const std::string& name : listed.of(folder)) {
      if (!name.ends_with(ending)) continue;
      // The name's time is followed by '-' and then the session id.
      if (name.size() < ending.size() + 1 || name[name.size() - ending.size() - 1] != '-') continue;
      const std::string found = (folder / name).string();
      if (found != current) return found;
    }
  }
  return std::nullopt;
}

// The id a log of a session is named by: the session's own for its first
// log, a rewind's for a log that rewind began (the part after '_').
std::string log_id_of(const std::string& path, const std::string& session_id) {
  std::string name = plain_rollout_name(fs::path(path).filename().string());
  if (name.ends_with(".jsonl")) name.resize(name.size() - 6);
  const std::string marker = session_id + "_";
  if (const std::size_t at = name.rfind(marker); at != std::string::npos) return name.substr(at + marker.size());
  return session_id;
}

// The folder of one local day under a sessions root (sessions/YYYY/MM/DD).
fs::path day_folder(const fs::path& root, std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char day[32];
  std::snprintf(day, sizeof day, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return root / day;
}

// Every other log of a rewound session: its first log and the logs its
// rewinds began, found in the day folders from the session's first day (its
// id's time) to the current log's rewind (that rewind's id), a day either
// side for the zone, and beside the current log. At most a year of folders.
std::vector<std::string> session_logs(FolderNames& listed, const std::string& current,
                                      const std::string& session_id) {
  const fs::path current_path(current);
  std::vector<fs::path> folders{current_path.parent_path()};
  const fs::path root = current_path.parent_path().parent_path().parent_path().parent_path();
  const auto from = id_time(session_id);
  auto to = id_time(log_id_of(current, session_id));
  if (!to) to = from;
  if (from && !root.empty()) {
    constexpr std::int64_t DAY = 86400;
    const std::int64_t last = std::min(*to, *from + 366 * DAY) + DAY;
    for (std::int64_t t = *from - DAY; t <= last; t += DAY) {
      const fs::path folder = day_folder(root, t);
      if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
  }
  std::vector<std::string> logs;
  const std::string first_ending = "-" + session_id + ".jsonl";
  const std::string later_marker = "-" + session_id + "_";
  for (const fs::path& folder : folders) {
    for (const std::string& name : listed.of(folder)) {
      if (!name.ends_with(first_ending) && name.find(later_marker) == std::string::npos) continue;
      const std::string found = (folder / name).string();
      if (found == current || std::find(logs.begin(), logs.end(), found) != logs.end()) continue;
      logs.push_back(found);
    }
  }
  return logs;
}

// Adds one response's spend to the shares of a session.
class ShareTally {
 public:
  ShareTally(const SessionRow& row, std::optional<std::int64_t> window_start, bool fold_home)
      : row_(row),
        home_folder_(folder_identity(row.cwd)),
        home_model_(model_name(row)),
        home_day_(row.created_at ? local_day(*row.created_at) : std::nullopt),
        window_start_(window_start),
        fold_home_(fold_home) {}

  // `spent` at a step of `log`; nothing when it lies before the window.
  void add(const RolloutTurns& log, const UsageStep& step, const TokenTotals& spent) {
    std::optional<std::int64_t> day;
    if (step.at) day = local_day(*step.at);
    if (window_start_ && (!step.at || !day || *step.at < *window_start_)) return;
    const TurnSettings* turn = log.turn_of(step);
    // A turn's folder and model are looked at once per turn, not once per
    // response: a folder can be long.
    if (&log != turns_of_) {
      turns_of_ = &log;
      turn_keys_.assign(log.turns.size(), std::nullopt);
    }
    TurnKey key_of_turn{HOME, HOME};
    if (turn != nullptr) {
      std::optional<TurnKey>& known = turn_keys_[step.turn];
      if (!known) {
        known = TurnKey{HOME, HOME};
        if (!turn->cwd.empty()) {
          std::string folder = folder_identity(turn->cwd);
          if (folder != home_folder_)
            known->folder = folder_ids_.try_emplace(std::move(folder), static_cast<std::uint32_t>(folder_ids_.size())).first->second;
        }
        if (!turn->model.empty() && turn->model != home_model_)
          known->model = model_ids_.try_emplace(turn->model, static_cast<std::uint32_t>(model_ids_.size())).first->second;
      }
      key_of_turn = *known;
    }
    const bool home_day = !day || day == home_day_;
    if (fold_home_ && key_of_turn.folder == HOME && key_of_turn.model == HOME && home_day) return;
    const std::int64_t when = day ? *step.at : row_.created_at.value_or(0);
    const auto key = std::make_tuple(key_of_turn.folder, key_of_turn.model, day.value_or(home_day_.value_or(0)));
    auto [it, created] = positions_.try_emplace(key, shares_.size());
    if (created)
      shares_.push_back(SpendShare{key_of_turn.folder == HOME ? row_.cwd : std::optional<std::string>(turn->cwd),
                                   key_of_turn.model == HOME ? home_model_ : turn->model, when, 0, UsageDetail{}});
    SpendShare& share = shares_[it->second];
    share.tokens = add_counts(share.tokens, spent.total);
    add_split_to(*share.split, spent.split);
  }

  std::vector<SpendShare> take() { return std::move(shares_); }

 private:
  const SessionRow& row_;
  std::string home_folder_;
  std::string home_model_;
  std::optional<std::int64_t> home_day_;
  std::optional<std::int64_t> window_start_;
  bool fold_home_;
  // Where a turn puts its spend: HOME, or one of the other folders and
  // models seen.
  static constexpr std::uint32_t HOME = static_cast<std::uint32_t>(-1);
  struct TurnKey {
    std::uint32_t folder;
    std::uint32_t model;
  };
  const RolloutTurns* turns_of_ = nullptr;
  std::vector<std::optional<TurnKey>> turn_keys_;  // of each turn of turns_of_
  std::unordered_map<std::string, std::uint32_t> folder_ids_;
  std::unordered_map<std::string, std::uint32_t> model_ids_;
  std::vector<SpendShare> shares_;
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>, std::size_t> positions_;
};

// Each response of a log: every rise of the totals over the last one,
// from `start` on. Returns the tokens spent in all.
std::int64_t walk_responses(const RolloutTurns& log, TokenTotals start, ShareTally& tally) {
  TokenTotals previous = start;
  std::int64_t spent_in_all = 0;
  for (const UsageStep& step : log.steps) {
    // Repeated and inherited totals add nothing.
    if (step.totals.total <= previous.total) continue;
    const TokenTotals spent{split_less(step.totals.split, previous.split),
                            subtract_counts(step.totals.total, previous.total)};
    previous = step.totals;
    spent_in_all = add_counts(spent_in_all, spent.total);
    tally.add(log, step, spent);
  }
  return spent_in_all;
}

// Reads the logs of a run of rows in order, opening them some way ahead of
// their read (see LogAhead) once its reader knows whether they are in the
// page cache. Rows without a log, or whose log other rows share, read as
// nothing here.
// What a row's log read gave: its head and tail, and, where the session may
// span projects, models or days, or its start is to be found in the log
// itself, the whole pass too, made on the reading thread.
struct RowRead {
  std::shared_ptr<const RolloutFacts> facts;
  std::shared_ptr<const RolloutTurns> turns;
  // The file read, when the read is kept for the next one.
  std::optional<FileIdentity> identity;
  // The facts are the cache's: kept again as they were; their snapshot may
  // be a stand-in (log_cache.h).
  bool known = false;
  bool quota_stand_in = false;
};

// What decides whether a row's log is read whole: the row, and whether the
// index alone already says so (days, the window).
struct WholeReadHints {
  const std::vector<SessionSpend>* sessions;
  const std::vector<bool>* by_index;
  const std::vector<SourceLineage>* sources;
};

// Whether a log's head says its session may span projects or models: its
// turns vary, it was resumed in another folder (compared as folders, not as
// text), or its first turn ran on another model than the index names.
bool head_may_span(const SessionRow& row, const RolloutFacts& facts) {
  const RolloutHead& head = facts.head;
  if (facts.turns_vary) return true;
  if (head.cwd && (!row.cwd || *head.cwd != *row.cwd) && folder_identity(head.cwd) != folder_identity(row.cwd))
    return true;
  return head.first_turn_model && row.model && !row.model->empty() && *head.first_turn_model != *row.model;
}

bool wants_whole_read(const SessionRow& row, const SourceLineage& source, const RolloutFacts& facts) {
  const RolloutHead& head = facts.head;
  if (head_may_span(row, facts)) return true;
  const bool subagent = source.subagent || head.subagent;
  // A rewound log, or an older client's fork whose start is the part of its
  // own log copied from its parent.
  if (!subagent && !head.recorded_baseline && (head.history_base || head.forked_from_id) &&
      !(head.history_base && head.forked_from_id))
    return true;
  return false;
}

// Reads the logs of a run of rows in order, opening them some way ahead of
// their read (see LogAhead) once its reader knows whether they are in the
// page cache. Rows without a log, or whose log other rows share, read as
// nothing here.
class LogReader {
 public:
  LogReader(const std::vector<std::optional<std::string>>& paths, const std::vector<bool>& shared, bool quota,
            WholeReadHints hints, const LogCache* cache)
      : paths_(&paths), shared_(&shared), reader_(quota), hints_(hints), cache_(cache) {}

  void start(std::size_t begin, std::size_t end) {
    ahead_.clear();
    next_ = begin;
    end_ = end;
  }

  RowRead read(std::size_t i) {
    const std::size_t window = reader_.cache_known() ? LOGS_AHEAD : 1;
    for (; next_ < end_ && next_ < i + window; ++next_) {
      ahead_.emplace_back();
      if ((*shared_)[next_]) continue;
      auto path = normalize_rollout_text((*paths_)[next_]);
      if (!path) continue;
      Ahead& ahead = ahead_.back();
      if (cache_ != nullptr) {
        // A log unchanged since the last read is not opened at all.
        ahead.plain = plain_rollout_name(*path);
        if ((ahead.identity = log_identity(ahead.plain))) {
          ahead.known = cache_->find(*ahead.identity, ahead.found);
          if (ahead.known) continue;
        }
      }
      ahead.log.emplace(std::move(*path), reader_.advise_ahead());
    }
    Ahead ahead = std::move(ahead_.front());
    ahead_.pop_front();
    RowRead result;
    result.identity = ahead.identity;
    if (ahead.known) {
      result.facts = std::make_shared<const RolloutFacts>(std::move(ahead.found.facts));
      result.turns = std::move(ahead.found.turns);
      result.known = true;
      result.quota_stand_in = ahead.found.quota_stand_in;
    } else if (ahead.log) {
      result.facts = std::make_shared<const RolloutFacts>(reader_.read(*ahead.log));
      ahead.plain = ahead.log->plain();
    } else {
      return result;
    }
    if (!result.turns && ((*hints_.by_index)[i] ||
                          wants_whole_read((*hints_.sessions)[i].row, (*hints_.sources)[i], *result.facts)))
      result.turns = std::make_shared<const RolloutTurns>(read_rollout_turns(fs::path(ahead.plain)));
    return result;
  }

 private:
  const std::vector<std::optional<std::string>>* paths_;
  const std::vector<bool>* shared_;
  RolloutReader reader_;
  WholeReadHints hints_;
  const LogCache* cache_;
  // A row's log as the read finds it ahead of its turn: opened, or known
  // from the last read; neither for a row without a log of its own.
  struct Ahead {
    std::optional<LogAhead> log;
    std::string plain;
    std::optional<FileIdentity> identity;
    bool known = false;
    LogCache::Found found;
  };
  std::deque<Ahead> ahead_;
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
                                       bool quota_wanted, const BlockReadPlan& plan, LogCache* cache) {
  SessionSpendReading reading;
  if (cache != nullptr)
    cache->begin(quota_wanted, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  // The rows become sessions as they are read; beside each, only what the
  // counting still needs of it.
  std::vector<SessionSpend>& sessions = reading.sessions;
  std::vector<std::optional<std::string>>& paths = reading.rollout_paths;  // as stored
  std::vector<SourceLineage> sources;
  std::vector<std::optional<std::int64_t>> updated;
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
        updated.push_back(row.updated_at);
      },
      [&] {
        sessions.clear();
        paths.clear();
        sources.clear();
        updated.clear();
      },
      /*touched_since=*/true);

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
  struct QuotaLog {
    std::optional<FileIdentity> identity;
    std::optional<std::string> path;
    bool stand_in = false;
  };
  std::optional<QuotaLog> quota_log;
  // Shared logs are read here, once each, as their first row comes.
  RolloutReader reader(quota_wanted);
  WholeLogs whole_logs(cache);
  FolderNames listed(cache);
  const std::optional<std::int64_t> window_start =
      since ? std::optional<std::int64_t>(
                  std::chrono::duration_cast<std::chrono::seconds>(since->time_since_epoch()).count())
            : std::nullopt;
  // Rows to leave out once read: created before the window, and nothing of
  // their log says what they spent within it.
  std::vector<bool> dropped(sessions.size(), false);
  // Rows whose logs carry no fork or rewind marks: they share a usage
  // detail by id.
  std::vector<bool> unmarked(sessions.size(), false);

  // The whole pass over the log of the row being counted, read on first
  // need unless its reading thread made it; another log of the session (its
  // first log before a rewind) is read here.
  std::shared_ptr<const RolloutTurns>* own_turns_of_row = nullptr;
  std::string own_turns_path;
  const auto own_walk = [&](const std::string& log_path) -> const RolloutTurns& {
    if (own_turns_of_row != nullptr && log_path == own_turns_path) {
      if (!*own_turns_of_row)
        *own_turns_of_row = std::make_shared<const RolloutTurns>(read_rollout_turns(fs::path(log_path)));
      return **own_turns_of_row;
    }
    return whole_logs.of(log_path);
  };

  // What a forked log's totals started from: nothing when it cannot be
  // found (the parent's log gone or unreadable).
  const auto fork_baseline = [&](const RolloutHead& head, bool subagent,
                                 const std::optional<std::string>& log_text) -> std::optional<TokenTotals> {
    if (head.recorded_baseline) return head.recorded_baseline;
    if (subagent) return TokenTotals{};  // a subagent's totals start at 0 even with its parent's history
    if (head.history_base) {
      std::optional<std::string> parent;
      if (auto by_id = parent_log(head.history_base->thread_id)) {
        parent = by_id->string();
        // The parent rewound since the fork: the cut is in its first log,
        // which the index no longer names.
        if (auto first = rewound_log(listed, *parent, head.history_base->thread_id, head.history_base->thread_id))
          parent = first;
      }
      // A fork of a rewound session: its history ends in a log that a
      // rewind of the parent began, named by that rewind's id.
      if (!parent && head.forked_from_id) {
        if (auto parent_current = parent_log(*head.forked_from_id))
          parent = rewound_log(listed, parent_current->string(), *head.forked_from_id, head.history_base->thread_id);
      }
      if (!parent) return std::nullopt;
      const RolloutTurns& walk = whole_logs.of(*parent);
      if (!walk.opened) return std::nullopt;
      return walk.totals_at(head.history_base->end_byte_offset).value_or(TokenTotals{});
    }
    if (!head.forked_from_id || !log_text) return std::nullopt;
    auto parent = parent_log(*head.forked_from_id);
    if (!parent) return std::nullopt;
    const RolloutTurns& parent_walk = whole_logs.of(parent->string());
    if (!parent_walk.opened) return std::nullopt;
    return shared_prefix_totals(own_walk(*log_text), parent_walk);
  };

  ProjectKeys project_keys;
  // The other logs are read a block at a time on a few threads, each with
  // its own reader, and counted here in row order.
  // Rows whose index figures alone say their logs are read whole: created
  // and last written on different local days, or reaching back past the
  // window.
  std::vector<bool> whole_by_index(sessions.size(), false);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const SessionRow& row = sessions[i].row;
    const bool before_window = window_start && (!row.created_at || *row.created_at < *window_start);
    const bool other_day = row.created_at && updated[i] && local_day(*row.created_at) != local_day(*updated[i]);
    whole_by_index[i] = before_window || other_day;
  }
  const WholeReadHints hints{&sessions, &whole_by_index, &sources};
  const auto make_reader = [&] { return LogReader(paths, shared, quota_wanted, hints, cache); };
  read_in_blocks(sessions.size(), plan, make_reader, [&](std::size_t i, RowRead&& row_read) {
    // The whole pass over the row's own log: made on the reading thread where
    // its head said so, else here when it turns out to be needed.
    std::shared_ptr<const RolloutTurns> own_turns = std::move(row_read.turns);
    struct KeepRead {
      LogCache* cache;
      RowRead& read;
      std::shared_ptr<const RolloutTurns>& turns;
      ~KeepRead() {
        if (cache == nullptr || !read.identity || !read.facts) return;
        if (read.known)
          cache->keep_known(*read.identity, turns);
        else
          cache->keep(*read.identity, read.facts, turns);
      }
    } keep_read{cache, row_read, own_turns};
    SessionSpend& session = sessions[i];
    const SourceLineage& source = sources[i];
    const SessionRow& row = session.row;

    // The log's name.
    const std::optional<std::string> path_text = normalize_rollout_text(paths[i]);
    own_turns_of_row = &own_turns;
    own_turns_path = path_text.value_or(std::string());
    static const RolloutFacts no_facts;
    const RolloutFacts* facts_of_row = row_read.facts ? row_read.facts.get() : &no_facts;
    if (path_text && shared[i]) {
      auto [it, created] = shared_facts.try_emplace(*paths[i]);
      if (created) {
        LogAhead shared_log(*path_text);
        it->second = reader.read(shared_log);
      }
      facts_of_row = &it->second;
    }
    const RolloutFacts& facts = *facts_of_row;
    const RolloutHead& head = facts.head;
    session.split = facts.last;
    // The log whose snapshot the result takes (the newest; the first of
    // equals), as QuotaChoice picks it.
    if (facts.quota.snapshot &&
        (!quota.newest_snapshot || facts.quota.snapshot->recorded_at > quota.newest_snapshot->recorded_at)) {
      quota_log = QuotaLog{row_read.identity, path_text, row_read.quota_stand_in && !shared[i]};
    }
    quota.add(facts.quota);
    const bool subagent = source.subagent || head.subagent;
    // A log whose history ends in another log of the same session, with no
    // fork marks beside it, continues that log, cut back to an earlier turn:
    // a rewind, not a fork. The cut is in the session's first log (its own
    // id) or in a log an earlier rewind began (that rewind's id).
    const auto rewind_of = [&](const RolloutHead& log_head, const std::string& log_path) -> std::optional<std::string> {
      if (subagent || !log_head.history_base || log_head.forked_from_id || !log_head.id) return std::nullopt;
      return rewound_log(listed, log_path, *log_head.id, log_head.history_base->thread_id);
    };
    std::optional<std::string> rewound_from;
    if (path_text) rewound_from = rewind_of(head, *path_text);
    const bool rewound = rewound_from.has_value();
    const bool forked = head.forked() && !rewound;
    if (subagent) {
      session.kind = SessionKind::subagent;
      session.parent_id = source.parent_id ? source.parent_id : head.forked_from_id;
    } else if (forked) {
      session.kind = SessionKind::fork;
      session.parent_id = head.forked_from_id ? head.forked_from_id : head.history_base->thread_id;
    }
    unmarked[i] = !head.forked();

    // The logs of the session, earliest first: more than one after rewinds.
    // The first one's spend counts from where the session started; every
    // later one's from the totals at its cut, whichever log that is in (a
    // rewind may cut back into any earlier log, leaving a log of turns that
    // no later log continues: those were spent too).
    struct Earlier {
      std::string path;
      TokenTotals start;
    };
    std::vector<Earlier> earlier;
    RolloutHead first_head = head;
    std::optional<std::string> first_path = path_text;
    std::optional<TokenTotals> baseline;
    std::optional<TokenTotals> current_start;
    if (rewound) {
      struct Log {
        std::string path;
        RolloutHead head;
      };
      std::vector<Log> logs;
      std::unordered_map<std::string, std::size_t> log_by_id;  // by the id its name ends in
      for (std::string& other : session_logs(listed, *path_text, *head.id)) {
        LogAhead log(other);
        RolloutReader head_reader(false);
        logs.push_back(Log{std::move(other), head_reader.read(log).head});
      }
      logs.push_back(Log{*path_text, head});
      std::sort(logs.begin(), logs.end(), [](const Log& x, const Log& y) {
        return fs::path(x.path).filename() < fs::path(y.path).filename();
      });
      for (std::size_t k = 0; k < logs.size(); ++k) log_by_id.emplace(log_id_of(logs[k].path, *head.id), k);
      // The session's first log: the one named by the session's id alone.
      const auto first = log_by_id.find(*head.id);
      if (first != log_by_id.end()) {
        first_head = logs[first->second].head;
        first_path = logs[first->second].path;
      }
      if (first != log_by_id.end() && first_head.forked()) {
        baseline = fork_baseline(first_head, subagent, first_path);
        if (!baseline) reading.unresolved_forks = add_counts(reading.unresolved_forks, 1);
      }
      for (std::size_t k = 0; k < logs.size(); ++k) {
        const Log& log = logs[k];
        TokenTotals start = baseline.value_or(TokenTotals{});
        if (first == log_by_id.end() || k != first->second) {
          start = TokenTotals{};
          if (log.head.recorded_baseline) {
            start = *log.head.recorded_baseline;
          } else if (log.head.history_base) {
            if (auto cut_in = log_by_id.find(log.head.history_base->thread_id); cut_in != log_by_id.end())
              start = whole_logs.of(logs[cut_in->second].path)
                          .totals_at(log.head.history_base->end_byte_offset)
                          .value_or(TokenTotals{});
          }
        }
        if (log.path == *path_text)
          current_start = start;
        else
          earlier.push_back(Earlier{log.path, start});
      }
    } else if (forked) {
      baseline = fork_baseline(head, subagent, path_text);
      if (!baseline) reading.unresolved_forks = add_counts(reading.unresolved_forks, 1);
      current_start = baseline;
    }

    // The spend of the earlier logs.
    TokenTotals earlier_spent;
    for (const Earlier& log : earlier) {
      const RolloutTurns& walk = whole_logs.of(log.path);
      const TokenTotals last = walk.steps.empty() ? log.start : walk.steps.back().totals;
      if (last.total > log.start.total) {
        earlier_spent.total = add_counts(earlier_spent.total, subtract_counts(last.total, log.start.total));
        const UsageDetail part = split_less(last.split, log.start.split);
        add_split_to(earlier_spent.split, part);
      }
    }

    if (current_start) {
      if (row.tokens_used)
        session.tokens = std::max<std::int64_t>(0, subtract_counts(*row.tokens_used, current_start->total));
      if (session.split) session.split = split_less(*session.split, current_start->split);
    }
    if (!earlier.empty()) {
      session.tokens = add_counts(session.tokens, earlier_spent.total);
      UsageDetail split = session.split.value_or(UsageDetail{});
      add_split_to(split, earlier_spent.split);
      session.split = split;
    }

    // A session that may span projects, models or days is read whole, and
    // each response goes where its turn ran, to the model that answered it
    // and to the day it was written.
    const bool before_window = window_start && (!row.created_at || *row.created_at < *window_start);
    if (path_text && (whole_by_index[i] || head_may_span(row, facts) || !earlier.empty())) {
      const RolloutTurns& walk = own_walk(*path_text);
      if (walk.turns_marked()) {
        ShareTally tally(row, before_window ? window_start : std::nullopt, !before_window);
        std::int64_t walked = 0;
        for (const Earlier& log : earlier)
          walked = add_counts(walked, walk_responses(whole_logs.of(log.path), log.start, tally));
        walked = add_counts(walked, walk_responses(walk, current_start.value_or(TokenTotals{}), tally));
        session.shares = tally.take();
        if (before_window) {
          // Only what was spent within the window counts, and the session
          // itself was counted where it was created.
          session.counted = false;
          session.tokens = 0;
          UsageDetail split;
          for (const SpendShare& share : session.shares) {
            session.tokens = add_counts(session.tokens, share.tokens);
            add_split_to(split, *share.split);
          }
          session.split = split;
          if (session.tokens == 0) dropped[i] = true;
        } else if (walked > session.tokens) {
          // The log ran ahead of the index (the client wrote a response's
          // totals before it updated the row): the log's newer figure counts.
          session.tokens = walked;
        }
      } else if (before_window) {
        dropped[i] = true;
      }
    } else if (before_window) {
      dropped[i] = true;
    }
  });
  // A snapshot taken from the cache with its time alone won: its log is
  // read again for the windows.
  if (quota_log && quota_log->stand_in && quota_log->path && quota.newest_snapshot) {
    LogAhead log(*quota_log->path);
    RolloutReader again(true);
    quota.newest_snapshot = again.read(log).quota.snapshot;
  }
  reading.quota = quota.result();

  // Rows without fork marks that share an id take the usage detail of the
  // last of them whose log yields one.
  std::unordered_map<std::string_view, std::size_t> detail_of_id;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    if (unmarked[i] && !dropped[i] && sessions[i].row.id && sessions[i].split && sessions[i].shares.empty())
      detail_of_id[*sessions[i].row.id] = i;
  if (detail_of_id.size() < sessions.size()) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (!unmarked[i] || dropped[i] || !sessions[i].row.id || !sessions[i].shares.empty()) continue;
      if (auto found = detail_of_id.find(*sessions[i].row.id); found != detail_of_id.end() && found->second != i)
        sessions[i].split = sessions[found->second].split;
    }
  }

  if (std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (dropped[i]) continue;
      if (kept != i) {
        sessions[kept] = std::move(sessions[i]);
        paths[kept] = std::move(paths[i]);
      }
      ++kept;
    }
    sessions.resize(kept);
    paths.resize(kept);
  }
  if (cache != nullptr) {
    if (quota_log && !quota_log->path) quota_log.reset();
    cache->finish(quota_log ? quota_log->identity : std::nullopt, quota.newest_snapshot);
  }
  return reading;
}

}  // namespace brelwick
