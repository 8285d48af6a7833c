// What the last read found in each log, kept from one read to the next so
// that a refresh parses again only the logs that changed since. A log is
// known by its file's identity (device, inode, size, modification and
// change times), never by its name alone: a log replaced by another, even
// one of the same size, is another file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/rollout_lineage.h"
#include "client/rollout_turns.h"

namespace brelwick {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of a file or folder, following links; nothing when it
// cannot be looked at.
std::optional<FileIdentity> file_identity(const std::string& path);

// The identity of the file a log read takes for `plain` (a log's plain
// name): the plain file where it exists, else its compressed form; nothing
// when neither does or the name cannot be looked at.
std::optional<FileIdentity> log_identity(const std::string& plain);

// What one log gave: its head and tail, and its whole pass where one was
// made. Either part may be missing; a later read adds what it needs.
struct LogFacts {
  std::shared_ptr<const RolloutFacts> facts;
  std::shared_ptr<const RolloutTurns> turns;
};

// The facts of the logs of one read, by file. A read looks things up in
// what the read before it kept (`find`, safe from several threads at once
// while nothing is kept) and keeps what it used (`keep`, from one thread);
// `finish` makes what was kept what the next read finds, and drops the
// rest: a log no longer read is no longer held.
class LogCache {
 public:
  // How close before a read a log's last change must be for its identity
  // to be doubted: file times move in ticks of the kernel's coarse clock (a
  // few milliseconds), two seconds leave room for any file system's. Such
  // a log is read again at the next read.
  static constexpr std::int64_t DOUBT_NS = 2'000'000'000;
  explicit LogCache(std::int64_t doubt_ns = DOUBT_NS) : doubt_ns_(doubt_ns) {}

  // `quota`: whether the heads and tails were read with the rate-limit
  // windows. Facts read the other way are not used.
  void begin(bool quota, std::int64_t now_ns);
  const LogFacts* find(const FileIdentity& identity) const;
  void keep(const FileIdentity& identity, const LogFacts& facts);
  // What was kept so far in this read for the file, if anything.
  const LogFacts* kept(const FileIdentity& identity) const;
  void finish();

  // The names of the logs in a folder as the last read listed them, while
  // the folder is as it was then; and the listing this read made or took.
  using Names = std::vector<std::string>;
  std::shared_ptr<const Names> find_folder(const std::string& folder, const FileIdentity& identity) const;
  void keep_folder(const std::string& folder, const FileIdentity& identity, std::shared_ptr<const Names> names);

  std::size_t size() const { return known_.size(); }
  // A read that failed keeps what the read before it found.
  void abandon() { next_.clear(); }

 private:
  struct Key {
    std::uint64_t device;
    std::uint64_t inode;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return static_cast<std::size_t>(key.inode * 0x9E3779B97F4A7C15ULL ^ key.device);
    }
  };
  struct Entry {
    FileIdentity identity;
    LogFacts facts;
    // Written so shortly before its read that a change within the same tick
    // of the file system's clock could leave its identity as it was: such
    // a log is read again next time.
    bool racy = false;
  };
  using Map = std::unordered_map<Key, Entry, KeyHash>;
  static Key key_of(const FileIdentity& identity) { return Key{identity.device, identity.inode}; }

  bool racy(const FileIdentity& identity) const;

  Map known_;  // what the last finished read kept
  Map next_;   // what this read keeps
  struct Listing {
    FileIdentity identity;
    std::shared_ptr<const Names> names;
    bool racy = false;
  };
  std::unordered_map<std::string, Listing> known_folders_;
  std::unordered_map<std::string, Listing> next_folders_;
  std::int64_t doubt_ns_;
  bool quota_ = true;
  std::int64_t now_ns_ = 0;
};

}  // namespace brelwick
