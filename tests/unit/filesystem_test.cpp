// Last-write times from a Windows FILETIME, a pure conversion checked on
// every platform: exact to the tick, and ordered over the whole range a
// FILETIME holds, far past the year 2262.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/filesystem.h"

namespace zur::platform {
namespace {

constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

TEST(FileTimeFromWindowsTicks, Table) {
  struct Case {
    const char* name;
    std::uint64_t ticks;
    FileTime expected;
  };
  const std::vector<Case> cases = {
      {"1601", 0, {.seconds = -11644473600, .nanoseconds = 0}},
      {"one tick before 1970", kUnixEpochTicks - 1, {.seconds = -1, .nanoseconds = 999999900}},
      {"1970", kUnixEpochTicks, {}},
      {"one tick after 1970", kUnixEpochTicks + 1, {.seconds = 0, .nanoseconds = 100}},
      {"2021-01-02 03:04:05.5",
       kUnixEpochTicks + 1609556645 * kTicksPerSecond + 5'000'000,
       {.seconds = 1609556645, .nanoseconds = 500000000}},
      {"2400", kUnixEpochTicks + 13569465600 * kTicksPerSecond, {.seconds = 13569465600, .nanoseconds = 0}},
      {"the last tick",
       UINT64_MAX,
       {.seconds = static_cast<std::int64_t>(UINT64_MAX / kTicksPerSecond) - 11644473600,
        .nanoseconds = static_cast<std::uint32_t>(UINT64_MAX % kTicksPerSecond) * 100}},
  };
  std::vector<FileTime> in_order;
  for (const auto& c : cases) {
    const FileTime got = file_time_from_windows_ticks(c.ticks);
    EXPECT_EQ(got, c.expected) << c.name;
    in_order.push_back(got);
  }
  // The cases stand in the order of their ticks.
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
  EXPECT_LT(file_time_from_windows_ticks(UINT64_MAX - 1), file_time_from_windows_ticks(UINT64_MAX));
}

}  // namespace
}  // namespace zur::platform
