#include "index_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <toml++/toml.h>

#include "data_sources.h"
#include "file_io.h"
#include "text_rules.h"
#include "user_home.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CONFIG_FILE_NAME = "config.toml";
constexpr std::string_view SQLITE_SUBDIR = "sqlite";
constexpr std::uint64_t CONFIG_FILE_MAX_SIZE = 16 * 1024 * 1024;

// A leading "~" alone or "~/" stands for the user's home; "~user" does not.
fs::path expand_home(const std::string& text, const std::optional<fs::path>& user_home) {
  if (!user_home || text.empty() || text.front() != '~') return fs::path(text);
  std::string_view rest = std::string_view(text).substr(1);
  if (rest.empty()) return *user_home;
  if (rest.front() != '/') return fs::path(text);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return *user_home / rest;
}

}  // namespace

LookupEnvironment LookupEnvironment::from_process() {
  LookupEnvironment env;
  if (const char* value = std::getenv("CODEX_SQLITE_HOME"); value != nullptr) env.sqlite_home_variable = value;
  std::error_code ec;
  env.current_dir = fs::current_path(ec);
  env.user_home = brelwick::user_home();
  return env;
}

std::optional<fs::path> configured_sqlite_home(const fs::path& codex_home, const LookupEnvironment& env) {
  const fs::path file = codex_home / CONFIG_FILE_NAME;
  // Read-only and non-blocking: opening creates nothing and a FIFO is never
  // waited on. A file that is missing, no regular file, unreadable or
  // beyond any sane size counts as no setting.
  std::optional<std::string> text;
  try {
    text = read_regular_file(file, CONFIG_FILE_MAX_SIZE);
  } catch (const FileError&) {
    return std::nullopt;
  } catch (const FileTooLargeError&) {
    return std::nullopt;
  }
  toml::table config;
  try {
    config = toml::parse(*text, file.string());
  } catch (const toml::parse_error&) {
    return std::nullopt;  // the client would refuse to start; the report goes on
  }
  const auto* value = config.get_as<std::string>("sqlite_home");
  if (value == nullptr) return std::nullopt;
  fs::path dir = expand_home(value->get(), env.user_home);
  if (dir.is_relative()) dir = codex_home / dir;
  return dir.lexically_normal();
}

std::optional<fs::path> variable_sqlite_home(const LookupEnvironment& env) {
  if (!env.sqlite_home_variable) return std::nullopt;
  const std::string value = trim(*env.sqlite_home_variable);
  if (value.empty()) return std::nullopt;
  fs::path dir(value);
  if (dir.is_relative() && !env.current_dir.empty()) dir = env.current_dir / dir;
  return dir;
}

IndexLocation locate_session_index(const fs::path& codex_home, const LookupEnvironment& env) {
  IndexLocation location;
  if (auto dir = configured_sqlite_home(codex_home, env)) {
    location.path = *dir / SESSION_INDEX_NAME;
    location.source = IndexLocation::Source::config_file;
  } else if (auto named = variable_sqlite_home(env)) {
    location.path = *named / SESSION_INDEX_NAME;
    location.source = IndexLocation::Source::environment;
  } else {
    location.path = codex_home / SESSION_INDEX_NAME;
    location.source = IndexLocation::Source::data_home;
    if (!path_exists(location.path)) {
      // Nothing was set, so the desktop builds' place is worth a look; the
      // message for a missing index still names the data home's file.
      const fs::path desktop = codex_home / SQLITE_SUBDIR / SESSION_INDEX_NAME;
      if (path_exists(desktop)) {
        location.path = desktop;
        location.source = IndexLocation::Source::sqlite_subdir;
      }
    }
  }
  location.found = path_exists(location.path);
  return location;
}

IndexLocation locate_session_index(const fs::path& codex_home) {
  return locate_session_index(codex_home, LookupEnvironment::from_process());
}

DataLocation locate_data(const fs::path& codex_home, LookupEnvironment env) {
  IndexLocation index = locate_session_index(codex_home, env);
  return DataLocation{codex_home, std::move(env), std::move(index)};
}

DataLocation locate_data() { return locate_data(find_codex_home(), LookupEnvironment::from_process()); }

}  // namespace brelwick
