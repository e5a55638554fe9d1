// Waiting in a test for something that no event announces (a file a child
// writes, a process another thread reaps): the condition is looked at again
// and again, with a bound, so that a broken promise fails the test instead of
// hanging it. The one place that decides how such waits poll.
#pragma once

#include <chrono>
#include <thread>

namespace zur::test {

// Far beyond what a slow start on a loaded machine needs (Wine's included):
// reached only when what is awaited never comes.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(20);

// True as soon as `condition()` holds; false when it still does not once
// `bound` has passed (looked at one last time then).
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds bound = kWaitBound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zur::test
