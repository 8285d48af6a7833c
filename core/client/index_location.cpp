#include "client/index_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <toml++/toml.h>
#include <vector>

#include "client/data_home.h"
#include "client/session_index.h"
#include "client/user_home.h"
#include "formats/file_io.h"
#include "formats/text_rules.h"

namespace brelwick {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CONFIG_FILE_NAME = "config.toml";
constexpr std::string_view SQLITE_SUBDIR = "sqlite";
constexpr std::uint64_t CONFIG_FILE_MAX_SIZE = 16 * 1024 * 1024;
// The TOML reader descends once per table level, and a dotted key of tens
// of thousands of parts runs it out of stack. The client's own settings
// nest a few levels deep; a file nested deeper than this is not parsed.
constexpr std::size_t CONFIG_MAX_DEPTH = 128;

// A leading "~" alone or "~/" stands for the user's home; "~user" does not.
fs::path expand_home(const std::string& text, const std::optional<fs::path>& user_home) {
  if (!user_home || text.empty() || text.front() != '~') return fs::path(text);
  std::string_view rest = std::string_view(text).substr(1);
  if (rest.empty()) return *user_home;
  if (rest.front() != '/') return fs::path(text);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return *user_home / rest;
}

// The deepest table or array level the TOML text reaches, counted without
// parsing it: each part of a dotted key or table header is one level, each
// inline table or array one more, and nesting adds up. Strings and comments
// are stepped over. It only has to be at least the parser's depth, so text
// that is no valid TOML may count as anything.
std::size_t toml_depth(std::string_view text) {
  struct Open {
    char bracket;       // '{' or '['
    std::size_t depth;  // levels up to and including this one
  };
  std::vector<Open> open;
  std::size_t deepest = 0;
  std::size_t table_depth = 0;  // the last [header]'s parts
  std::size_t key_parts = 0;    // parts of the key being read, 0 outside a key
  bool expect_key = true;       // at the start of a line, after '{' or a ',' in one
  bool in_header = false;
  const auto base = [&] { return open.empty() ? table_depth : open.back().depth; };
  const auto note = [&](std::size_t depth) { deepest = std::max(deepest, depth); };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // One-line or multi-line, basic or literal: skip to the closing quotes.
      const bool triple = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      const std::string_view close = triple ? text.substr(i, 3) : text.substr(i, 1);
      std::size_t j = i + close.size();
      while (j < text.size() && text.substr(j, close.size()) != close && (triple || text[j] != '\n'))
        j += (c == '"' && text[j] == '\\') ? 2u : 1u;  // an escaped character is stepped over
      // Past the closing quotes; an unclosed one-line string ends before
      // its line break, which is then read as usual.
      if (j < text.size() && text.substr(j, close.size()) == close)
        i = j + close.size() - 1;
      else
        i = std::min(j, text.size()) - 1;
      if ((expect_key || in_header) && key_parts == 0) key_parts = 1;
      continue;
    }
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      if (open.empty()) {
        expect_key = true;
        key_parts = 0;
        in_header = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (in_header) {
      if (c == ']') {
        table_depth = std::max<std::size_t>(key_parts, 1) + 1;  // [[array]] adds a level
        note(table_depth);
        in_header = false;
        expect_key = false;
      } else if (c == '.') {
        note(table_depth = ++key_parts);
      } else if (c != '[' && key_parts == 0) {
        key_parts = 1;
      }
      continue;
    }
    if (expect_key) {
      if (c == '[' && open.empty() && key_parts == 0) {
        in_header = true;
        table_depth = 0;
      } else if (c == '=') {
        expect_key = false;
        note(base() + key_parts);
      } else if (c == '.') {
        note(base() + ++key_parts);
      } else if (c == '}' && !open.empty()) {
        open.pop_back();
        expect_key = false;
      } else if (key_parts == 0) {
        key_parts = 1;
      }
      continue;
    }
    // A value.
    if (c == '{' || c == '[') {
      const std::size_t depth = (open.empty() || open.back().bracket == '{' ? base() + key_parts : base()) + 1;
      open.push_back(Open{c, depth});
      note(depth);
      if (c == '{') {
        expect_key = true;
        key_parts = 0;
      }
    } else if ((c == '}' || c == ']') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty() && open.back().bracket == '{') {
      expect_key = true;
      key_parts = 0;
    }
  }
  return deepest;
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
  } catch (const FileError&) {  // FileTooLargeError included
    return std::nullopt;
  }
  // Too deep to parse safely: treated as a file that does not parse.
  if (toml_depth(*text) > CONFIG_MAX_DEPTH) return std::nullopt;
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
