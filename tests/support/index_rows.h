// The session rows of a data home's index, read the way the counting reads
// them (for_each_session at the index the client's lookup finds), for the
// tests that look at the rows alone.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "client/index_location.h"
#include "client/session_index.h"

namespace brelwick::test {

inline std::vector<SessionRow> index_rows(const std::filesystem::path& codex_home,
                                          std::optional<CutoffInstant> since = std::nullopt) {
  std::vector<SessionRow> rows;
  for_each_session(
      locate_session_index(codex_home), since, [&rows](IndexedSession&& session) { rows.push_back(std::move(session.row)); },
      [&rows] { rows.clear(); });
  return rows;
}

}  // namespace brelwick::test
