// Waiting for a child's exit when the wait must give up at a deadline or when
// a cancel flag is set, which a plain Child::wait cannot do.
#pragma once

#include <optional>

#include "platform/process.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

// The exit status once the child has exited; nothing when the deadline passed
// or the flag was set first (the child is left running: the caller decides
// whether to kill it). Without deadline and flag this is a plain wait.
Result<std::optional<platform::ExitStatus>> wait_for_exit(platform::Child& child, const Deadline& deadline,
                                                          const CancelFlag& cancel = nullptr);

}  // namespace zur::adapters
