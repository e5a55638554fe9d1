// Internal to the Windows platform layer: UTF-8 inside, UTF-16 at the system
// calls, converted explicitly (a std::filesystem::path built from a narrow
// string would use the ANSI code page).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zur::platform::windows {

// Bytes that are not UTF-8 become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Nothing when the text holds an unpaired surrogate (not valid Unicode).
std::optional<std::string> from_wide(std::wstring_view utf16);
// Unpaired surrogates become U+FFFD.
std::string from_wide_lossy(std::wstring_view utf16);

}  // namespace zur::platform::windows
