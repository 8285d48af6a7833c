// The client's data home and the application's own directory.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace brelwick {

// Raised by find_codex_home when CODEX_HOME is unset or empty and the
// user's home cannot be found either.
class NoUserHomeError : public std::runtime_error {
 public:
  NoUserHomeError() : std::runtime_error("CODEX_HOME is not set and the user's home is unknown") {}
};

// CODEX_HOME when set and not empty (taken as is), else ~/.codex. Raises
// NoUserHomeError when neither gives a directory.
std::filesystem::path find_codex_home();

// The session index of a data home, found as the client finds it (index_location.h); when there is none, the path that
// the missing-index message names.
std::filesystem::path session_index_path(const std::filesystem::path& codex_home);

// The directory of the running executable, absolute, symbolic links
// resolved; an empty path when the executable's path cannot be resolved,
// which means no price file.
std::filesystem::path executable_dir();

}  // namespace brelwick
