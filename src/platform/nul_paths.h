// Internal to the platform layer: a path that holds NUL names no file. The
// system takes paths as C strings and would read only the part before the
// NUL, so "<folder>/a.txt\0/not/there" would be checked, opened or listed as
// "<folder>/a.txt". Every file query and open of this layer asks here first
// and treats such a path as one where nothing exists.
#pragma once

#include <filesystem>

namespace zur::platform {

inline bool names_no_file(const std::filesystem::path& path) {
  return path.native().find(std::filesystem::path::value_type{}) != std::filesystem::path::string_type::npos;
}

}  // namespace zur::platform
