// The multiplexer's wait on Windows: looks at both pipes in turn.
#include "platform/ready_wait.h"

#include "platform/windows/os_error.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/pipe_wait.h"

namespace zur::platform::detail {

// Either stream may be null and is then never reported ready; the wait polls without blocking
// rather than sleeping on the handles themselves.
Result<Readiness> wait_either_readable(const ReadStream* first, const ReadStream* second,
                                       const Deadline& until) {
  const HANDLE a = first != nullptr ? windows::handle_of(first->native()) : INVALID_HANDLE_VALUE;
  const HANDLE b = second != nullptr ? windows::handle_of(second->native()) : INVALID_HANDLE_VALUE;
  // A stream that was given but has no usable handle fails at once, before any poll.
  if ((first != nullptr && a == INVALID_HANDLE_VALUE) || (second != nullptr && b == INVALID_HANDLE_VALUE)) {
    return windows::fail_os(ERROR_INVALID_HANDLE);
  }
  // Readiness is checked before the deadline, so a stream found readable after the deadline has
  // passed is still reported, and each round number goes to nap between polls.
  for (unsigned round = 0;; ++round) {
    Readiness r{.first = first != nullptr && windows::read_would_not_block(a),
                .second = second != nullptr && windows::read_would_not_block(b)};
    if (r.first || r.second || passed(until)) return r;
    windows::nap(until, round);
  }
}

}  // namespace zur::platform::detail
