// How the PATH variable is read into folders, on each operating system.
#pragma once

#include <filesystem>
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

// The first folder of $PATH in which an entry `name` exists, joined with the
// name. Nothing when PATH is unset or no folder has it. Runs nothing.
std::optional<std::string> search_path(std::string_view name);

}  // namespace zur::platform
