// Whether the Cursor agent on this machine can take a prompt: an API key in
// CURSOR_API_KEY, or a login that the agent's own "status" command reports.
// The Cursor adapter's conversation_available flag, computed at every use.
#pragma once

#include <chrono>
#include <cstddef>

#include "util/timing.h"

namespace zur::adapters {

struct CursorLoginLimits {
  // A status command still running (or still holding its outputs open) once
  // this long has passed is killed and the answer is false.
  Clock::duration status_limit = std::chrono::seconds(3);
};

// Of each output of the status command only this much is kept: the verdict
// needs two phrases and the exit code, and a command that floods its output
// must cost neither memory nor time beyond the limit.
inline constexpr std::size_t kCursorStatusKeptBytes = 64 * 1024;

// Never fails: every problem on the way answers false. Blocks the caller for
// up to a little over the status limit.
bool cursor_agent_logged_in(const CursorLoginLimits& limits = {});

}  // namespace zur::adapters
