// This process's standard streams on Windows (binary mode: windows/streams.cpp).
#include "platform/standard_streams.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace zur::platform {

void write_standard_error(std::string_view text) {
  // Never destroyed, so a thread still echoing while the process exits finds it.
  static std::mutex& lock = *new std::mutex;
  const std::lock_guard guard(lock);
  const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(std::min<std::size_t>(text.size(), INT_MAX)), &n,
                     nullptr) ||
        n == 0) {
      return;
    }
    text.remove_prefix(n);
  }
}

ReadStream standard_input() { return ReadStream(0); }
WriteStream standard_output() { return WriteStream(1); }

}  // namespace zur::platform
