// The processor count that a pinned process may use, and the listing's
// readers that follow it.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "platform/cores.h"
#include "sessions/read_in_order.h"

namespace zur::platform {
namespace {

// The processors the calling thread may run on now, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(UsableCores, CountsTheAffinityMaskNotTheMachine) {
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(usable_cores(), cpus.size());
  // A thread's mask is its own: pinning one leaves the test's other threads
  // as they were.
  for (const std::size_t pinned : {std::size_t{1}, std::size_t{2}}) {
    if (pinned > cpus.size()) continue;
    std::size_t cores = 0;
    std::size_t readers = 0;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < pinned; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      cores = usable_cores();
      readers = sessions::reader_count(100);
    }).join();
    EXPECT_EQ(cores, pinned);
    EXPECT_EQ(readers, pinned);
  }
}

}  // namespace
}  // namespace zur::platform
