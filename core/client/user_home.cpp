#include "client/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace brelwick {

std::optional<std::filesystem::path> user_home(const std::optional<std::string>& home_variable) {
  if (home_variable && !home_variable->empty()) return std::filesystem::path(*home_variable);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_home() {
  const char* value = std::getenv("HOME");
  return user_home(value == nullptr ? std::nullopt : std::optional<std::string>(value));
}

}  // namespace brelwick
