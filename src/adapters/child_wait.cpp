// Waiting for a child's exit under a deadline and a cancel flag.
#include "adapters/child_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zur::adapters {

Result<std::optional<platform::ExitStatus>> wait_for_exit(platform::Child& child, const Deadline& deadline,
                                                          const CancelFlag& cancel) {
  if (!deadline && !cancel) {
    ZUR_ASSIGN_OR_RETURN(auto status, child.wait());
    return std::optional<platform::ExitStatus>(status);
  }
  // The platform offers no wait with a time limit, so look without waiting,
  // starting often (a "--version" run ends within milliseconds) and easing off
  // to the 80 ms that a cancel flag is allowed to take.
  auto pause = std::chrono::milliseconds(1);
  constexpr auto kLongestPause = std::chrono::milliseconds(50);
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(auto status, child.try_wait());
    if (status) return status;
    if (is_set(cancel) || passed(deadline)) return std::optional<platform::ExitStatus>();
    auto sleep_for = std::chrono::duration_cast<Clock::duration>(pause);
    if (deadline)
      sleep_for = std::min(sleep_for, std::max(Clock::duration::zero(), *deadline - Clock::now()));
    std::this_thread::sleep_for(sleep_for);
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace zur::adapters
