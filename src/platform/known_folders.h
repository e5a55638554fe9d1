// The user's profile folder and roaming application-data folder.
#pragma once

#include <filesystem>
#include <optional>

namespace zur::platform {

// POSIX: $HOME, else the password database. Windows: the Profile known folder.
std::optional<std::filesystem::path> profile_folder();

// POSIX: $XDG_CONFIG_HOME, else ~/.config. Windows: the RoamingAppData known folder.
std::optional<std::filesystem::path> roaming_app_data_folder();

}  // namespace zur::platform
