// The lock that the writers of standard output take in the order they asked.
#include "codex_program/fair_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace zur::codex_program {
namespace {

using namespace std::chrono_literals;

// The main thread holds the lock, so each thread queues; waiting until waiters() reaches k + 1
// before starting the next fixes the arrival order, which must come out 0 to 11 once the lock is
// released.
TEST(FairMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  FairMutex mutex;
  mutex.lock();
  std::mutex order_lock;
  std::vector<int> order;
  std::vector<std::thread> threads;
  constexpr int kThreads = 12;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      mutex.lock();
      {
        std::lock_guard guard(order_lock);
        order.push_back(k);
      }
      mutex.unlock();
    });
    // Thread k is in line before thread k + 1 starts.
    EXPECT_TRUE(test::wait_until([&] { return mutex.waiters() == static_cast<std::size_t>(k + 1); }));
  }
  mutex.unlock();
  for (auto& t : threads) t.join();
  std::vector<int> expected;
  for (int k = 0; k < kThreads; ++k) expected.push_back(k);
  EXPECT_EQ(order, expected);
}

// A timed attempt that fails must give up its place in line; otherwise the thread behind it would
// wait on a waiter that has left, and waiters() would not return to 0.
TEST(FairMutex, AWaiterThatGivesUpDoesNotHoldUpThoseBehindIt) {
  FairMutex mutex;
  mutex.lock();
  EXPECT_FALSE(mutex.try_lock_until(Clock::now() + 10ms));
  std::atomic<bool> got = false;
  std::thread behind([&] {
    mutex.lock();
    got = true;
    mutex.unlock();
  });
  EXPECT_TRUE(test::wait_until([&] { return mutex.waiters() == 1; }));
  mutex.unlock();
  behind.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(mutex.try_lock_until(Clock::now() + 1s));
  mutex.unlock();
  EXPECT_EQ(mutex.waiters(), 0u);
}

}  // namespace
}  // namespace zur::codex_program
