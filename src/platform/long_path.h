// The extended-length form (\\?\) in which the Windows file APIs take a path
// longer than the classic limit, whether or not long paths are enabled on the
// machine. A pure function of the text, so that it is checked on every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zur::platform {

// The longest path that every file API takes as it is: MAX_PATH (260) with
// its terminator, less the room a folder keeps for an 8.3 file name.
inline constexpr std::size_t kShortPathLimit = 247;

namespace long_path_detail {

template <class Char>
bool starts_with_ascii(std::basic_string_view<Char> text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != static_cast<Char>(prefix[i])) return false;
  }
  return true;
}

template <class Char>
bool is_drive_path(std::basic_string_view<Char> text) {
  if (text.size() < 3 || text[1] != Char(':') || text[2] != Char('\\')) return false;
  const Char letter = text[0] | Char(0x20);
  return letter >= Char('a') && letter <= Char('z');
}

}  // namespace long_path_detail

// `full_path` is an absolute path as GetFullPathNameW gives it (backslashes,
// "." and ".." resolved, trailing dots and blanks dropped): the extended form
// takes the path literally, so it must be in its final form already. Longer
// than kShortPathLimit, a drive path becomes \\?\C:\... and a UNC path
// \\?\UNC\server\share\...; a short path, one already in the \\?\ or the
// \\.\ form and anything else come back unchanged.
template <class Char>
std::basic_string<Char> extended_length_form(std::basic_string_view<Char> full_path) {
  using long_path_detail::starts_with_ascii;
  using String = std::basic_string<Char>;
  const auto ascii = [](std::string_view text) { return String(text.begin(), text.end()); };
  if (full_path.size() <= kShortPathLimit) return String(full_path);
  if (starts_with_ascii(full_path, R"(\\?\)") || starts_with_ascii(full_path, R"(\\.\)")) {
    return String(full_path);
  }
  if (starts_with_ascii(full_path, R"(\\)")) return ascii(R"(\\?\UNC\)") + String(full_path.substr(2));
  if (long_path_detail::is_drive_path(full_path)) return ascii(R"(\\?\)") + String(full_path);
  return String(full_path);
}

}  // namespace zur::platform
