#include "captured_home.h"

#include <stdexcept>

namespace brelwick::test {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string captured_home_test_name(std::string_view kind) {
  std::string name(kind);
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

fs::path CapturedHome::source(std::string_view kind) { return data_file("client-homes") / kind; }

// CODEX_SQLITE_HOME is cleared so that a developer's own setting cannot
// move the index away from where the capture put it.
CapturedHome::CapturedHome(std::string_view kind) : sqlite_home_("CODEX_SQLITE_HOME", std::nullopt) {
  const fs::path from = source(kind);
  if (!fs::is_directory(from)) throw std::runtime_error("no captured home " + from.string());
  const std::string home = dirs_.home().string();
  const fs::path index_dir = dirs_.home() / trimmed(read_text(from / "index_dir"));
  index_ = index_dir / "state_5.sqlite";
  // The client's database once held an AUTOINCREMENT table, so the dump
  // empties sqlite_sequence; in a fresh database that table does not exist
  // yet and the statement would fail, while it has nothing to empty anyway.
  const auto restore = [&](const fs::path& dump_file, const fs::path& database) {
    const std::string dump = replace_all(read_text(dump_file), "\nDELETE FROM sqlite_sequence;\n", "\n");
    make_database(database, replace_all(dump, "{home}", home));
  };
  restore(from / "index.sql", index_);
  // The client's history database, kept where a rewind made it tell the
  // logs of one session apart; it lies beside the index.
  if (fs::exists(from / "thread-history.sql"))
    restore(from / "thread-history.sql", index_dir / "thread_history_1.sqlite");
  for (const char* logs : {"sessions", "archived_sessions"}) {
    if (fs::is_directory(from / logs))
      fs::copy(from / logs, dirs_.home() / logs, fs::copy_options::recursive);
  }
  if (fs::exists(from / "config.toml"))
    write_text(dirs_.home() / "config.toml", replace_all(read_text(from / "config.toml"), "{home}", home));
  truth_ = read_text(from / "truth.json");
}

}  // namespace brelwick::test
