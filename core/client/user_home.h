// The user's home directory, by one rule for every part of the program: the
// HOME variable when it is set and not empty, else the home that the
// password database gives the account.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brelwick {

// `home_variable` is the value of HOME, nothing when it is unset. An empty
// value counts as unset. Nothing when neither gives a directory.
std::optional<std::filesystem::path> user_home(const std::optional<std::string>& home_variable);

// The same over the process environment.
std::optional<std::filesystem::path> user_home();

}  // namespace brelwick
