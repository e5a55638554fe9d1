// File-system queries used by the finders and session readers.
#pragma once

#include <compare>
#include <cstdint>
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

// A last-write time as a file system holds it: whole seconds since
// 1970-01-01 00:00:00 UTC (negative before it) and the nanoseconds into that
// second. Every time either system can store fits, so two compare without
// overflow; a nanosecond count in 64 bits, as std::chrono's clocks keep it,
// ends in the year 2262.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1'000'000'000

  friend constexpr auto operator<=>(const FileTime&, const FileTime&) = default;
};

// A Windows FILETIME (100-nanosecond steps since 1601-01-01 00:00:00 UTC).
constexpr FileTime file_time_from_windows_ticks(std::uint64_t ticks) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // Every tick count fits in a signed count of seconds with room to spare.
  const auto whole = static_cast<std::int64_t>(ticks / kTicksPerSecond);
  const auto rest = static_cast<std::uint32_t>(ticks % kTicksPerSecond);
  return {.seconds = whole - kSecondsFrom1601To1970, .nanoseconds = rest * 100};
}

// Last-write time, links followed; 1970-01-01 00:00:00 UTC when it cannot be read.
FileTime modified_or_epoch(const fs::path& path);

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
