// Where the client keeps its session index. The client looks in the
// directory that `sqlite_home` of <data home>/config.toml names, else in
// the one that CODEX_SQLITE_HOME names, else in the data home; its desktop
// builds keep the index in <data home>/sqlite/. Finding it reads
// config.toml and never writes or creates anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brelwick {

// What a lookup depends on besides the data home's files: the value of
// CODEX_SQLITE_HOME, the directory that a relative value of it is taken
// from, and the user's home directory for a leading ~ in config.toml.
struct LookupEnvironment {
  std::optional<std::string> sqlite_home_variable;
  std::filesystem::path current_dir;
  std::optional<std::filesystem::path> user_home;

  // The running process's environment and working directory.
  static LookupEnvironment from_process();
};

struct IndexLocation {
  enum class Source {
    data_home,       // nothing set: <data home>/state_5.sqlite
    sqlite_subdir,   // nothing set, found in <data home>/sqlite/
    config_file,     // sqlite_home of config.toml
    environment,     // CODEX_SQLITE_HOME
  };

  // The index to read; when `found` is false, the path that the
  // missing-index message names.
  std::filesystem::path path;
  Source source = Source::data_home;
  bool found = false;
};

// The directory that sqlite_home of <data home>/config.toml names, resolved
// as the client resolves it: a leading ~ or ~/ stands for the user's home,
// a relative path is taken from the data home, and . and .. are folded.
// Nothing when the file is missing, is not a regular file, cannot be read,
// does not parse as TOML, or has no sqlite_home text at its top level.
std::optional<std::filesystem::path> configured_sqlite_home(
    const std::filesystem::path& codex_home, const LookupEnvironment& env);

// CODEX_SQLITE_HOME as the client takes it: trimmed, empty counts as unset,
// a relative value is taken from `env.current_dir`.
std::optional<std::filesystem::path> variable_sqlite_home(const LookupEnvironment& env);

// The session index in the client's order: config.toml, then
// CODEX_SQLITE_HOME, then the data home and, when nothing was set and the
// data home holds no index, <data home>/sqlite/. A directory that was set
// is the only place looked at.
IndexLocation locate_session_index(const std::filesystem::path& codex_home, const LookupEnvironment& env);
IndexLocation locate_session_index(const std::filesystem::path& codex_home);

// Where one run or one refresh reads from, worked out once and handed to
// every reader and to the report guard: the data home, the environment the
// lookup used and the session index it found. A value, so that a change of
// config.toml while the run reads cannot make it count one index and name
// another.
struct DataLocation {
  std::filesystem::path codex_home;
  LookupEnvironment env;
  IndexLocation index;
};

// The data home of the process (find_codex_home), its environment and the
// index found there.
DataLocation locate_data();
DataLocation locate_data(const std::filesystem::path& codex_home, LookupEnvironment env);

}  // namespace brelwick
