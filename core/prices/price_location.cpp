/*
 * Resolves the price file's directory from the choice fixed at build time, the environment and the
 * executable's place, and creates that directory on request before a save.
 */
#include "prices/price_location.h"

#include <cstdlib>
#include <system_error>

#include "client/data_home.h"
#include "client/user_home.h"
#include "formats/file_io.h"

// Set to 1 by the build when BRELWICK_USER_PRICE_DIR is on.
#ifndef BRELWICK_USER_PRICE_DIR
#define BRELWICK_USER_PRICE_DIR 0
#endif

namespace brelwick {

namespace fs = std::filesystem;

PriceDirChoice built_price_dir_choice() {
  return BRELWICK_USER_PRICE_DIR ? PriceDirChoice::user_config : PriceDirChoice::beside_executable;
}

std::optional<std::string> process_env(std::string_view name) {
  // The copy gives getenv the terminating null that a string_view does not promise. A variable set
  // to nothing yields an empty string, not nullopt.
  if (const char* value = std::getenv(std::string(name).c_str()); value != nullptr) return std::string(value);
  return std::nullopt;
}

fs::path choose_price_dir(PriceDirChoice choice, const EnvReader& env, const fs::path& exe_dir) {
  if (choice == PriceDirChoice::beside_executable) return exe_dir;
  // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
  if (auto config = env("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
    return fs::path(*config) / "brelwick";
  // An empty XDG_CONFIG_HOME is not absolute either, so it also ends up here; a home of /home/u
  // gives /home/u/.config/brelwick.
  if (auto home = user_home(env("HOME"))) return *home / ".config" / "brelwick";
  return exe_dir;
}

fs::path price_dir() { return choose_price_dir(built_price_dir_choice(), process_env, executable_dir()); }

void prepare_price_dir(PriceDirChoice choice, const fs::path& dir) {
  if (choice == PriceDirChoice::beside_executable) return;
  std::error_code ec;
  // A directory that already exists sets no error, so repeated calls are harmless. The error_code
  // form lets a failure leave as FileError instead of filesystem_error.
  fs::create_directories(dir, ec);
  if (ec) throw FileError(FileOperation::create_directory, dir, ec.value());
}

void prepare_price_dir(const fs::path& dir) { prepare_price_dir(built_price_dir_choice(), dir); }

}  // namespace brelwick
