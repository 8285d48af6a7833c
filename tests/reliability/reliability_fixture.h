// Shared pieces of the reliability tests: a run of the report tool over a
// data home (data_home.h) on the real clock, the totals read back from its
// console text, and small helpers around SQLite connections that play the
// client's part.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data_home.h"
#include "fixture.h"
#include "report.h"
#include "report_run.h"
#include "rollout_lines.h"

namespace brelwick::test {

// A run of the tool on the real clock, as a user's run is (run_tool pins
// the time).
inline RunResult run_tool_on_real_clock(const std::vector<std::string>& args, const DataHome& home) {
  ReportContext ctx;
  ctx.app_dir = home.app_dir();
  return run_captured(args, ctx);
}

// Sessions and tokens of the project table's totals row ("合计 ..."), read
// back from the console text; nothing when there is no such row.
struct Totals {
  std::int64_t sessions = 0;
  std::int64_t tokens = 0;
  friend bool operator==(const Totals&, const Totals&) = default;
};

inline std::optional<Totals> console_totals(const std::string& console) {
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("合计")) continue;
    std::istringstream fields(line.substr(std::string_view("合计").size()));
    std::string sessions, tokens;
    if (!(fields >> sessions >> tokens)) return std::nullopt;
    std::string digits;
    for (char c : tokens)
      if (c != ',') digits.push_back(c);
    return Totals{std::stoll(sessions), std::stoll(digits)};
  }
  return std::nullopt;
}

// A connection of the client's own: read-write, with the client's busy
// timeout. Statements that fail raise std::runtime_error with the engine's
// message.
class ClientConnection {
 public:
  explicit ClientConnection(const std::filesystem::path& path, int busy_timeout_ms = 5000) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("client open: " + message);
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
  }
  ~ClientConnection() { sqlite3_close(db_); }
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw std::runtime_error("client SQL failed (" + sql.substr(0, 60) + "): " + message);
    }
  }

  // Every row of a query, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error("client prepare: " + std::string(sqlite3_errmsg(db_)));
    std::vector<std::vector<std::string>> out;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out.push_back(std::move(row));
    }
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error("client step: " + message);
    return out;
  }

  std::string single(const std::string& sql) { return rows(sql).at(0).at(0); }

 private:
  sqlite3* db_ = nullptr;
};

// One session row as the client stores it, for the fixture table.
inline std::string insert_session_sql(std::string_view id, const std::filesystem::path& rollout,
                                      std::string_view cwd, std::string_view model,
                                      std::int64_t tokens, std::int64_t created_at = 1749990000) {
  std::string sql = "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, "
                    "model_provider, cwd, title, sandbox_policy, approval_mode, tokens_used, model) "
                    "VALUES ('";
  sql += id;
  sql += "', '" + rollout.string() + "', " + std::to_string(created_at) + ", " +
         std::to_string(created_at) + ", 'cli', 'openai', '";
  sql += cwd;
  sql += "', 't', 'p', 'a', " + std::to_string(tokens) + ", '";
  sql += model;
  sql += "');\n";
  return sql;
}

}  // namespace brelwick::test
