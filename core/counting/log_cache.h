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

#include "client/rollout_reader.h"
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

// The facts of the logs of one read, by file. A read looks things up in
// what the read before it kept (`find`, safe from several threads at once
// while nothing is kept) and keeps what it used (`keep`, `keep_known`, from
// one thread); `finish` makes what was kept what the next read finds, and
// drops the rest: a log no longer read is no longer held.
//
// What is kept of a log is what the counting asks of it, in a compact form:
// its folder and first model (each distinct text held once), its last
// usage, the times of its tail's newest count and snapshot, and its whole
// head only where it says more (forks, rewinds, a recorded baseline). The
// windows of a rate-limit snapshot are kept for the log whose snapshot the
// read's result took, no other: any other log's is a stand-in with its time
// alone, which decides no less than the whole (the newest snapshot wins)
// and is read again should it ever win.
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

  // A log's facts as the last read kept them.
  struct Found {
    RolloutFacts facts;
    // The tail's snapshot is a stand-in: its time alone is the log's.
    bool quota_stand_in = false;
    std::shared_ptr<const RolloutTurns> turns;  // its whole pass, where kept
  };
  bool find(const FileIdentity& identity, Found& found) const;
  // The whole pass over a log, kept by this read or the last; else none.
  std::shared_ptr<const RolloutTurns> find_turns(const FileIdentity& identity) const;

  // Keeps what this read found of a log (either part may be missing), or,
  // for a log found in the cache, what the last read kept of it.
  void keep(const FileIdentity& identity, std::shared_ptr<const RolloutFacts> facts,
            std::shared_ptr<const RolloutTurns> turns);
  void keep_known(const FileIdentity& identity, std::shared_ptr<const RolloutTurns> turns);

  // `quota_log`: the log whose snapshot the read's result took, and that
  // snapshot; none when the result has none.
  void finish(const std::optional<FileIdentity>& quota_log = std::nullopt,
              const std::optional<QuotaSnapshot>& snapshot = std::nullopt);

  // The names of the logs in a folder as the last read listed them, while
  // the folder is as it was then; and the listing this read made or took.
  using Names = std::vector<std::string>;
  std::shared_ptr<const Names> find_folder(const std::string& folder, const FileIdentity& identity) const;
  void keep_folder(const std::string& folder, const FileIdentity& identity, std::shared_ptr<const Names> names);

  std::size_t size() const { return known_.size(); }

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
  static constexpr std::uint32_t NO_TEXT = static_cast<std::uint32_t>(-1);
  struct Compact {
    std::optional<UsageDetail> last;
    std::optional<RecordTime> newest_count;
    std::optional<RecordTime> snapshot_at;
    std::uint32_t cwd = NO_TEXT;
    std::uint32_t first_turn_model = NO_TEXT;
    bool subagent = false;
    bool turns_vary = false;
    std::shared_ptr<const RolloutHead> head;        // where it says more
    std::shared_ptr<const QuotaSnapshot> snapshot;  // the result's log only
  };
  struct Entry {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    // Written so shortly before its read that a change within the same tick
    // of the file system's clock could leave its identity as it was: such
    // a log is read again next time.
    bool racy = false;
    bool has_facts = false;
    Compact compact;
    std::shared_ptr<const RolloutFacts> full;  // this read's, until finish
    std::shared_ptr<const RolloutTurns> turns;
  };
  using Map = std::unordered_map<Key, Entry, KeyHash>;
  static Key key_of(const FileIdentity& identity) { return Key{identity.device, identity.inode}; }
  static bool same_file(const Entry& entry, const FileIdentity& identity) {
    return entry.size == identity.size && entry.modified_ns == identity.modified_ns &&
           entry.changed_ns == identity.changed_ns;
  }

  bool racy(const FileIdentity& identity) const;
  Entry& entry_for(const FileIdentity& identity);
  std::uint32_t text_id(const std::optional<std::string>& text);
  std::optional<std::string> text_of(std::uint32_t id) const;
  Compact compact_of(const RolloutFacts& facts);

  Map known_;  // what the last finished read kept
  Map next_;   // what this read keeps
  // The folders and models named by kept heads, each once; grown only by
  // `finish`, so that the reading threads may read it during a read.
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> text_ids_;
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
