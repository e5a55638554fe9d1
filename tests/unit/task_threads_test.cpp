// The task-run threads: cancelling every run at shutdown, waiting for them
// within a bound, and letting go of a run that does not end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "codex_program/task_threads.h"
#include "support/wait_until.h"

namespace zur::codex_program {
namespace {

using namespace std::chrono_literals;

TEST(TaskThreads, CancelAllSetsEveryFlagAndWaitsForTheRunsToEnd) {
  TaskThreads runs;
  constexpr int kRuns = 20;
  std::atomic<int> ended = 0;
  std::vector<CancelFlag> flags;
  for (int k = 0; k < kRuns; ++k) {
    CancelFlag flag = make_cancel_flag();
    flags.push_back(flag);
    ASSERT_TRUE(runs.start(flag, [flag, &ended] {
      while (!is_set(flag)) std::this_thread::sleep_for(1ms);
      ++ended;
    }));
  }
  EXPECT_EQ(runs.cancel_all(Clock::now() + 30s), 0u);
  EXPECT_EQ(ended, kRuns);
  for (const auto& flag : flags) EXPECT_TRUE(is_set(flag));
  EXPECT_EQ(runs.running(), 0u);
}

TEST(TaskThreads, ARunThatDoesNotEndIsCountedAndLetGo) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    TaskThreads runs;
    ASSERT_TRUE(runs.start(make_cancel_flag(), [release, finished] {
      while (!release->load()) std::this_thread::sleep_for(1ms);
      *finished = true;
    }));
    ASSERT_TRUE(runs.start(make_cancel_flag(), [] {}));
    // Only the run that cannot end is left for the short wait to count.
    EXPECT_TRUE(test::wait_until([&] { return runs.running() == 1; }));
    EXPECT_EQ(runs.cancel_all(Clock::now() + 50ms), 1u);
  }
  // The run outlives its tracker and still ends cleanly.
  *release = true;
  EXPECT_TRUE(test::wait_until([&] { return finished->load(); }));
}

}  // namespace
}  // namespace zur::codex_program
