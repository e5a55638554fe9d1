// A mutex that hands itself out in the order it was asked for (a ticket
// lock), so that no writer of standard output can be overtaken for ever by
// the others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "util/timing.h"

namespace zur::codex_program {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock();
  void unlock();
  // Waits in line like lock(), but gives up its place when the time point
  // passes first; then returns false and the mutex is not held.
  bool try_lock_until(Clock::time_point until);

  // How many threads are in line behind the holder (for tests and diagnostics).
  std::size_t waiters() const;

 private:
  // Moves on to the next ticket whose holder is still waiting. Needs state_.
  void advance_locked();

  mutable std::mutex state_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  // Tickets whose waiters gave up before their turn came.
  std::set<std::uint64_t> abandoned_;
};

}  // namespace zur::codex_program
