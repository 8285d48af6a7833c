#include "counting/log_cache.h"

#include <sys/stat.h>

#include <cerrno>

namespace brelwick {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

std::optional<FileIdentity> identity_of(const std::string& path, bool& missing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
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
  bool missing = false;
  if (auto identity = identity_of(plain, missing)) return identity;
  // A plain name that exists but cannot be looked at is what the read finds
  // too; only a missing one sends it to the compressed form.
  if (!missing) return std::nullopt;
  return identity_of(plain + ".zst", missing);
}

void LogCache::begin(bool quota, std::int64_t now_ns) {
  if (quota != quota_) known_.clear();
  quota_ = quota;
  now_ns_ = now_ns;
  next_.clear();
  next_folders_.clear();
}

bool LogCache::racy(const FileIdentity& identity) const {
  return identity.modified_ns > now_ns_ - doubt_ns_ || identity.changed_ns > now_ns_ - doubt_ns_;
}

std::shared_ptr<const LogCache::Names> LogCache::find_folder(const std::string& folder,
                                                             const FileIdentity& identity) const {
  const auto found = known_folders_.find(folder);
  if (found == known_folders_.end() || found->second.racy || !(found->second.identity == identity)) return nullptr;
  return found->second.names;
}

void LogCache::keep_folder(const std::string& folder, const FileIdentity& identity,
                           std::shared_ptr<const Names> names) {
  next_folders_.insert_or_assign(folder, Listing{identity, std::move(names), racy(identity)});
}

const LogFacts* LogCache::find(const FileIdentity& identity) const {
  const auto found = known_.find(key_of(identity));
  if (found == known_.end() || found->second.racy || !(found->second.identity == identity)) return nullptr;
  return &found->second.facts;
}

const LogFacts* LogCache::kept(const FileIdentity& identity) const {
  const auto found = next_.find(key_of(identity));
  if (found == next_.end() || !(found->second.identity == identity)) return nullptr;
  return &found->second.facts;
}

void LogCache::keep(const FileIdentity& identity, const LogFacts& facts) {
  auto [it, created] = next_.try_emplace(key_of(identity), Entry{identity, facts, racy(identity)});
  if (created) return;
  Entry& entry = it->second;
  if (!(entry.identity == identity)) {
    entry = Entry{identity, facts, racy(identity)};
    return;
  }
  if (facts.facts) entry.facts.facts = facts.facts;
  if (facts.turns) entry.facts.turns = facts.turns;
}

void LogCache::finish() {
  known_ = std::move(next_);
  next_ = Map{};
  known_folders_ = std::move(next_folders_);
  next_folders_ = {};
}

}  // namespace brelwick
