// File-system queries used by the finders and session readers.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace zur::platform {

namespace fs = std::filesystem;

struct DirEntry {
  fs::path path{};
  // Kind of the entry itself (a link is reported as a link, not followed).
  enum class Kind { File, Directory, Symlink, Other } kind = Kind::Other;
};

// The entries of a folder in the order the system lists them ("." and ".."
// left out). Fails when the folder cannot be opened or an entry cannot be read.
Result<std::vector<DirEntry>> list_directory(const fs::path& folder);

// Whether the file system gives metadata for the path, links followed
// (a file or a folder both count).
bool exists(const fs::path& path);
bool is_directory(const fs::path& path);     // links followed
bool is_regular_file(const fs::path& path);  // links followed

// Last-write time, links followed; 1970-01-01 00:00:00 UTC when it cannot be read.
std::chrono::system_clock::time_point modified_or_epoch(const fs::path& path);

// Absolute path with links resolved; on Windows the extended-length \\?\ form.
Result<fs::path> canonical(const fs::path& path);

bool is_absolute(const fs::path& path);

// The path as UTF-8 text, anything not valid Unicode replaced by U+FFFD.
std::string path_text(const fs::path& path);
fs::path path_from_text(std::string_view utf8);
// The path as UTF-8 text when every part of it is valid Unicode, else nothing.
std::optional<std::string> unicode_path_text(const fs::path& path);

// The process's current folder; fails when the system cannot give it.
Result<fs::path> current_folder();

}  // namespace zur::platform
