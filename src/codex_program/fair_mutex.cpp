// The ticket lock behind the standard-output writer.
#include "codex_program/fair_mutex.h"

namespace zur::codex_program {

void FairMutex::lock() {
  std::unique_lock guard(state_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard guard(state_);
    advance_locked();
  }
  // Every waiter checks whether the new turn is its own.
  turn_.notify_all();
}

bool FairMutex::try_lock_until(Clock::time_point until) {
  std::unique_lock guard(state_);
  const std::uint64_t ticket = next_ticket_++;
  if (turn_.wait_until(guard, until, [&] { return serving_ == ticket; })) return true;
  // The turn never came: leave the line so the ticket behind us is not stuck.
  abandoned_.insert(ticket);
  return false;
}

std::size_t FairMutex::waiters() const {
  std::lock_guard guard(state_);
  const std::uint64_t in_line = next_ticket_ - serving_;
  // The ticket being served is the holder's (when there is one); abandoned
  // tickets have left the line.
  const std::uint64_t held = in_line == 0 ? 0 : 1;
  return static_cast<std::size_t>(in_line - held - abandoned_.size());
}

void FairMutex::advance_locked() {
  ++serving_;
  for (auto it = abandoned_.find(serving_); it != abandoned_.end(); it = abandoned_.find(serving_)) {
    abandoned_.erase(it);
    ++serving_;
  }
}

}  // namespace zur::codex_program
