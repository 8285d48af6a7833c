// A scratch copy of a data home captured from the real client
// (tests/data/client-homes/<kind>/, made by scripts/capture-client-homes.sh)
// in a DataHome, which points CODEX_HOME at it while the object lives.
//
// The capture keeps the session index as an SQL dump in which the path of
// the home it was captured in reads {home}; the copy's index is built from
// that dump with {home} standing for the copy's own home, in the folder the
// capture names in index_dir (empty: the data home). Rollout logs, plain or
// .zst, are copied byte for byte under the same relative paths, and so is
// config.toml, with {home} replaced, where the capture kept one; so is the
// client's history database (thread_history_1.sqlite, beside the index)
// where the capture kept its dump.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "data_home.h"
#include "fixture.h"

namespace brelwick::test {

// Every kind of home captured, one folder each under tests/data/client-homes.
inline constexpr const char* CAPTURED_HOME_KINDS[] = {
    "plain",       "resumed",     "fork",      "fork-of-fork", "fork-parent-continued", "legacy-fork",
    "legacy-fork-migrated", "subagents", "compaction", "archived", "compressed", "sqlite-home",
    "resumed-elsewhere", "rewind", "rewind-twice", "revert", "revert-chain", "revert-fork", "revert-later-day",
    "model-switch", "model-switch-kept", "later-day", "fork-later-day",
};

// A test name for a kind: its hyphens made underscores.
std::string captured_home_test_name(std::string_view kind);

class CapturedHome {
 public:
  explicit CapturedHome(std::string_view kind);

  // The captured files: tests/data/client-homes/<kind>.
  static std::filesystem::path source(std::string_view kind);

  const DataHome& dirs() const { return dirs_; }
  std::filesystem::path home() const { return dirs_.home(); }
  std::filesystem::path index() const { return index_; }
  // The truth the capture computed from the stand-in's log (truth.json).
  const std::string& truth_text() const { return truth_; }

 private:
  DataHome dirs_;
  ScopedEnv sqlite_home_;
  std::filesystem::path index_;
  std::string truth_;
};

}  // namespace brelwick::test
