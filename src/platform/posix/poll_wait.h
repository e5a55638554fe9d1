// Internal to the POSIX platform layer: poll(2) timeouts from deadlines.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

#include "util/timing.h"

namespace zur::platform::posix {

// Milliseconds for poll(): -1 without a deadline, 0 once it has passed, else
// the time left rounded up, so the wait never ends just before the deadline.
inline int poll_timeout_ms(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace zur::platform::posix
