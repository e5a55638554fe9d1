// The echo of an agent's standard error onto ours, line by line, while the
// agent lives; and, just before this process exits, the last look that lets
// every echo write what the agent has already written.
#pragma once

#include <functional>
#include <string_view>

#include "platform/standard_streams.h"
#include "platform/streams.h"
#include "util/timing.h"

namespace zur::adapters {

// Echoes every non-blank line of the agent's standard error as
// "[acp:stderr] " and the line, each written whole, until the stream ends or
// a read fails. `write` is where the lines go (the process's standard error).
void forward_agent_stderr(
    platform::ReadStream agent_stderr,
    const std::function<void(std::string_view)>& write = platform::write_standard_error);

// forward_agent_stderr on a thread of its own, detached: it lasts as long as
// the agent writes, which may be past the run. When no thread can be had the
// agent's diagnostics go unseen.
void start_agent_stderr_echo(platform::ReadStream agent_stderr,
                             std::function<void(std::string_view)> write = platform::write_standard_error);

// For the end of the process: asks every echo still reading to write the
// lines that have already reached it and then stop, and waits until they all
// have, `bound` at most (an agent that writes without pause is not waited
// out). An echo started afterwards stops as soon as it has caught up.
void finish_agent_stderr_echoes(Clock::duration bound);

}  // namespace zur::adapters
