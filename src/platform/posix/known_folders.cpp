// The profile and configuration folders on POSIX, the way the XDG rules and
// the password database give them.
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace zur::platform {
namespace {

// Paths are bytes on POSIX, so these variables are taken without a Unicode
// check; an empty one names no folder.
std::optional<std::filesystem::path> folder_from_env(std::string_view name) {
  auto path = env_path(name);
  if (!path || path->empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> password_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(result->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() {
  if (auto home = folder_from_env("HOME")) return home;
  return password_database_home();
}

std::optional<std::filesystem::path> roaming_app_data_folder() {
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (auto config = folder_from_env("XDG_CONFIG_HOME"); config && config->is_absolute()) return config;
  auto profile = profile_folder();
  if (!profile) return std::nullopt;
  return *profile / ".config";
}

}  // namespace zur::platform
