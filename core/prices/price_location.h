// Where the price file lives. A program run from its build or unpacked
// anywhere keeps prices.json in its own directory. A packaged build, whose
// executable sits in a directory that users cannot write, keeps each user's
// prices in their configuration directory instead: $XDG_CONFIG_HOME/brelwick,
// else ~/.config/brelwick. The build picks one of the two with the CMake
// option BRELWICK_USER_PRICE_DIR.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brelwick {

enum class PriceDirChoice {
  beside_executable,  // the directory of the running executable
  user_config,        // the user's configuration directory
};

// The choice this build was configured with.
PriceDirChoice built_price_dir_choice();

// Reads one environment variable; nothing when it is unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The directory of the price file for a choice. For user_config it is
// XDG_CONFIG_HOME/brelwick when that variable holds an absolute path, else
// HOME/.config/brelwick, with the passwd entry's home when HOME is unset or
// empty; without any home it falls back to `exe_dir`.
std::filesystem::path choose_price_dir(PriceDirChoice choice, const EnvReader& env,
                                       const std::filesystem::path& exe_dir);

// The directory of the price file of this program: this build's choice over
// the process environment and the executable's directory.
std::filesystem::path price_dir();

// Makes the directory of the price file ready for a save. For user_config a
// missing directory is created with its parents, so the first save lands in
// a fresh configuration directory; beside the executable nothing is created.
// Raises FileError when the directory cannot be created.
void prepare_price_dir(PriceDirChoice choice, const std::filesystem::path& dir);
void prepare_price_dir(const std::filesystem::path& dir);

}  // namespace brelwick
