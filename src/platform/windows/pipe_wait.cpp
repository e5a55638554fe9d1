// Whether a read from a Windows pipe would block, asked without blocking.
#include "platform/windows/pipe_wait.h"

#include <algorithm>

namespace zur::platform::windows {

bool read_would_not_block(HANDLE h) {
  DWORD available = 0;
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;
  return available > 0;
}

void nap(const Deadline& until, unsigned round) {
  DWORD ms = round < 10 ? 1 : (round < 50 ? 5 : 10);
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    if (left <= 0) return;
    ms = static_cast<DWORD>(std::min<long long>(ms, left));
  }
  ::Sleep(ms);
}

}  // namespace zur::platform::windows
