// Internal to the Windows platform layer: the form in which a path reaches
// the file APIs, and the full path Windows makes of a name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zur::platform::windows {

// The path as Windows resolves it (made absolute against the current folder,
// "/" turned into "\", "." and ".." resolved, trailing dots and blanks of
// the name dropped); nothing when the system cannot make one.
std::optional<std::wstring> full_path_name(std::wstring_view path);

// The text to hand a file API for `path`: the path itself while it is short,
// else the extended-length form of its full path, so that a file below a
// deep folder opens whether or not long paths are enabled on the machine.
std::wstring file_api_path(const std::filesystem::path& path);

}  // namespace zur::platform::windows
