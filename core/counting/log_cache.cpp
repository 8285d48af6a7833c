/*
 * Answers lookups from one generation of entries while filling another, and swaps the two at the
 * end of a read. `begin` comes first, since it sets the clock reading that `racy` measures from
 * and empties the new generation. Lookups then go to `known_` and `known_folders_`, and the keep
 * methods write to `next_` and `next_folders_`. `finish` compacts the new entries and moves them
 * into place, so an entry not kept again is gone. Entries are found by device and inode, and count
 * as the same file only if size and both times match too.
 */
#include "counting/log_cache.h"

#include <sys/stat.h>

#include <cerrno>

#include "client/compressed_rollout.h"

namespace brelwick {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path, bool& missing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only these two errors mean there is no such name. Another failure, such as a refused
    // permission, leaves `missing` false, and `log_identity` then gives up instead of trying the
    // compressed form.
    missing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  missing = false;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
  bool missing = false;
  return identity_of(path, missing);
}

std::optional<FileIdentity> log_identity(const std::string& plain) {
  const RolloutPathForms forms = rollout_path_forms(std::filesystem::path(plain));
  bool missing = false;
  if (auto identity = identity_of(forms.plain, missing)) return identity;
  // A plain name that exists but cannot be looked at is what the read finds
  // too; only a missing one sends it to the compressed form.
  if (!missing) return std::nullopt;
  return identity_of(forms.compressed, missing);
}

void LogCache::begin(bool quota, std::int64_t now_ns) {
  // Folder listings survive a change of `quota`, as they hold names alone; facts and whole passes
  // go together.
  if (quota != quota_) known_.clear();
  quota_ = quota;
  now_ns_ = now_ns;
  next_.clear();
  next_folders_.clear();
}

bool LogCache::racy(const FileIdentity& identity) const {
  // With a clock at 10 s and a doubt of 2 s, a change at exactly 8 s is accepted and one a
  // nanosecond later is doubted. Times ahead of the clock are doubted as well. The change time is
  // tested too because a program can set the modification time back.
  return identity.modified_ns > now_ns_ - doubt_ns_ || identity.changed_ns > now_ns_ - doubt_ns_;
}

std::optional<std::string> LogCache::text_of(std::uint32_t id) const {
  if (id == NO_TEXT) return std::nullopt;
  return texts_[id];
}

std::uint32_t LogCache::text_id(const std::optional<std::string>& text) {
  if (!text) return NO_TEXT;
  // The id is the size before the append, so it is the index the text gets in `texts_`: with three
  // texts held, a new one becomes 3. The map and the vector must grow together, or `text_of`
  // returns another text.
  const auto [it, created] = text_ids_.try_emplace(*text, static_cast<std::uint32_t>(texts_.size()));
  if (created) texts_.push_back(*text);
  return it->second;
}

LogCache::Compact LogCache::compact_of(const RolloutFacts& facts) {
  Compact compact;
  compact.last = facts.last;
  compact.turns_vary = facts.turns_vary;
  compact.newest_count = facts.quota.newest_count;
  // Only the time is taken here; `finish` attaches the snapshot itself to the one entry that may
  // hold it.
  if (facts.quota.snapshot) compact.snapshot_at = facts.quota.snapshot->recorded_at;
  const RolloutHead& head = facts.head;
  // The session's own id matters only to a log that continues another
  // (a fork's or a rewind's history); such heads are kept whole.
  if (head.forked_from_id || head.history_base || head.recorded_baseline) {
    compact.head = std::make_shared<const RolloutHead>(head);
  } else {
    compact.cwd = text_id(head.cwd);
    compact.first_turn_model = text_id(head.first_turn_model);
    compact.subagent = head.subagent;
  }
  return compact;
}

bool LogCache::find(const FileIdentity& identity, Found& found) const {
  const auto it = known_.find(key_of(identity));
  // An entry kept with a whole pass alone has no facts and counts as a miss here, though
  // `find_turns` can still return its pass.
  if (it == known_.end() || it->second.racy || !it->second.has_facts || !same_file(it->second, identity))
    return false;
  const Compact& compact = it->second.compact;
  RolloutFacts& facts = found.facts;
  if (compact.head) {
    facts.head = *compact.head;
  } else {
    facts.head = RolloutHead{};
    facts.head.cwd = text_of(compact.cwd);
    facts.head.first_turn_model = text_of(compact.first_turn_model);
    facts.head.subagent = compact.subagent;
  }
  facts.turns_vary = compact.turns_vary;
  facts.last = compact.last;
  facts.quota = TailQuota{};
  facts.quota.newest_count = compact.newest_count;
  found.quota_stand_in = false;
  if (compact.snapshot) {
    facts.quota.snapshot = *compact.snapshot;
  } else if (compact.snapshot_at) {
    facts.quota.snapshot = QuotaSnapshot{};
    facts.quota.snapshot->recorded_at = *compact.snapshot_at;
    found.quota_stand_in = true;
  }
  found.turns = it->second.turns;
  return true;
}

// This read's own entries come first and are not tested for `racy`, since that doubt concerns use
// by a later read. An entry there without a pass falls through to the last read's.
std::shared_ptr<const RolloutTurns> LogCache::find_turns(const FileIdentity& identity) const {
  const auto kept = next_.find(key_of(identity));
  if (kept != next_.end() && same_file(kept->second, identity) && kept->second.turns) return kept->second.turns;
  const auto known = known_.find(key_of(identity));
  if (known != known_.end() && !known->second.racy && same_file(known->second, identity)) return known->second.turns;
  return nullptr;
}

LogCache::Entry& LogCache::entry_for(const FileIdentity& identity) {
  Entry& entry = next_[key_of(identity)];
  // A slot just made by `operator[]` has zero size and times, which could equal a real identity.
  // Testing for an entry with neither facts nor a pass catches that, so `racy` is still worked out
  // for it.
  if (!same_file(entry, identity) || (!entry.has_facts && !entry.turns)) {
    entry = Entry{};
    entry.size = identity.size;
    entry.modified_ns = identity.modified_ns;
    entry.changed_ns = identity.changed_ns;
    entry.racy = racy(identity);
  }
  return entry;
}

void LogCache::keep(const FileIdentity& identity, std::shared_ptr<const RolloutFacts> facts,
                    std::shared_ptr<const RolloutTurns> turns) {
  // Facts and a pass for one file can arrive in separate calls and gather in one entry. If the
  // file changed between them, `entry_for` starts afresh, so parts of two states never mix.
  Entry& entry = entry_for(identity);
  if (facts) {
    entry.full = std::move(facts);
    entry.has_facts = true;
  }
  if (turns) entry.turns = std::move(turns);
}

void LogCache::keep_known(const FileIdentity& identity, std::shared_ptr<const RolloutTurns> turns) {
  const auto known = known_.find(key_of(identity));
  if (known == known_.end() || !same_file(known->second, identity)) return;
  Entry& entry = entry_for(identity);
  // Facts already kept during this read win over the older compact ones.
  if (known->second.has_facts && !entry.has_facts) {
    entry.compact = known->second.compact;
    entry.has_facts = true;
  }
  if (turns) entry.turns = std::move(turns);
  else if (!entry.turns) entry.turns = known->second.turns;
}

void LogCache::finish(const std::optional<FileIdentity>& quota_log, const std::optional<QuotaSnapshot>& snapshot) {
  const std::optional<Key> quota_key = quota_log ? std::optional<Key>(key_of(*quota_log)) : std::nullopt;
  for (auto& [key, entry] : next_) {
    if (entry.full) {
      // `compact_of` overwrites the whole compact form, so it must run before the snapshot is
      // settled below.
      entry.compact = compact_of(*entry.full);
      entry.full.reset();
    }
    // The recorded time must match as well as the file, so a snapshot is never attached to an
    // entry whose facts name another instant.
    const bool holds_result = quota_key && key == *quota_key && snapshot && same_file(entry, *quota_log) &&
                              entry.compact.snapshot_at == snapshot->recorded_at;
    if (!holds_result) {
      // An entry carried over by `keep_known` may still hold the snapshot of an earlier result; it
      // falls back to its time alone.
      entry.compact.snapshot.reset();
    } else if (!entry.compact.snapshot) {
      entry.compact.snapshot = std::make_shared<const QuotaSnapshot>(*snapshot);
    }
  }
  known_ = std::move(next_);
  // A moved-from map has no specified contents, so it is replaced with an empty one.
  next_ = Map{};
  known_folders_ = std::move(next_folders_);
  next_folders_ = {};
}

std::shared_ptr<const LogCache::Names> LogCache::find_folder(const std::string& folder,
                                                             const FileIdentity& identity) const {
  const auto found = known_folders_.find(folder);
  // Listings are keyed by path text, so the full identity is compared, device and inode included:
  // a different folder under the same name is a miss.
  if (found == known_folders_.end() || found->second.racy || !(found->second.identity == identity)) return nullptr;
  return found->second.names;
}

void LogCache::keep_folder(const std::string& folder, const FileIdentity& identity,
                           std::shared_ptr<const Names> names) {
  next_folders_.insert_or_assign(folder, Listing{identity, std::move(names), racy(identity)});
}

}  // namespace brelwick
