// Windows system error codes as Error text.
#include "platform/windows/os_error.h"

#include <fmt/core.h>

#include "platform/windows/wide.h"

namespace zur::platform::windows {

Error os_error(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through &text. n is
  // 0 on failure, which leaves the message empty.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", n);
  if (text != nullptr) ::LocalFree(text);
  // System messages end with a line break. Trimming it keeps the " (os error N)" suffix on the
  // same line.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return Error(fmt::format("Unknown error (os error {})", code));
  return Error(fmt::format("{} (os error {})", from_wide_lossy(message), code));
}

}  // namespace zur::platform::windows
