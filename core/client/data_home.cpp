// Where the client's data home and this program's own directory are.
#include "client/data_home.h"

#include <cstdlib>

#include "client/index_location.h"
#include "client/user_home.h"

namespace brelwick {

namespace fs = std::filesystem;

fs::path find_codex_home() {
  if (const char* home = std::getenv("CODEX_HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (auto home = user_home()) return *home / ".codex";
  throw NoUserHomeError();
}

fs::path session_index_path(const fs::path& codex_home) { return locate_session_index(codex_home).path; }

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  // Never the working directory: a prices.json that happens to lie there is
  // not the program's.
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace brelwick
