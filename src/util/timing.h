// Deadlines and cancel flags that every wait in the program takes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace zur {

using Clock = std::chrono::steady_clock;

// A monotonic time point, or none for "wait as long as it takes".
using Deadline = std::optional<Clock::time_point>;

inline Deadline deadline_after(Clock::duration d) { return Clock::now() + d; }
inline bool passed(const Deadline& d) { return d && Clock::now() >= *d; }

// Shared between the owner of a run (who sets it) and the run (which reads it).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline bool is_set(const CancelFlag& flag) { return flag && flag->load(); }

}  // namespace zur
