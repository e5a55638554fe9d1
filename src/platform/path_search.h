// How the PATH variable is read into folders, on each operating system.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zur::platform {

struct PathListRule {
  char separator;
  bool quotes;  // a separator inside double quotes does not split; the quotes are removed
};
inline constexpr PathListRule kWindowsPathRule{';', true};
inline constexpr PathListRule kPosixPathRule{':', false};
// The rule of the operating system this program runs on.
PathListRule native_path_rule();

// Splits a PATH value into folders, in order. An empty part is an empty folder
// (the name alone is then looked up relative to the working folder).
std::vector<std::string> split_path_list(std::string_view value, PathListRule rule);

// The folders of $PATH, or nothing when PATH is unset or not valid Unicode.
std::optional<std::vector<std::string>> path_folders();

// Name by name, the first folder of $PATH in which an entry (file or folder,
// links followed) of that name exists, joined with the name: every folder is
// searched for one name before the next name is tried. Nothing when PATH is
// unset or no folder has any of them. Runs nothing.
std::optional<std::string> search_path(std::initializer_list<std::string_view> names);

}  // namespace zur::platform
