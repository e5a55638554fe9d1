// Paths for the Windows file APIs: full path names and the extended-length form.
#include "platform/windows/file_path.h"

#include <windows.h>

#include "platform/long_path.h"

namespace zur::platform::windows {

std::optional<std::wstring> full_path_name(std::wstring_view path) {
  const std::wstring given(path);
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);  // n counts the terminator when the buffer was too small
  }
}

std::wstring file_api_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  // Making an absolute path full never lengthens it.
  if (given.size() <= kShortPathLimit && path.is_absolute()) return given;
  const std::optional<std::wstring> full = full_path_name(given);
  if (!full || full->size() <= kShortPathLimit) return given;
  return extended_length_form<wchar_t>(*full);
}

}  // namespace zur::platform::windows
