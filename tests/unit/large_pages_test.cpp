// The large-page hint changes nothing that can be seen in the memory it is
// given, wherever that memory lies and however large it is.
#include "platform/large_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zur::platform {
namespace {

TEST(LargePages, MemoryGivenTheHintHoldsWhatIsWrittenToIt) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    std::size_t offset;  // from the start of an allocation
    std::size_t bytes;
  } cases[] = {{0, 0}, {1, 1}, {3, 4095}, {0, kMiB}, {17, 5 * kMiB + 3}, {4096, 9 * kMiB}};
  for (const auto& c : cases) {
    const auto memory = std::make_unique_for_overwrite<char[]>(c.offset + c.bytes + 1);
    const std::span<char> given(memory.get() + c.offset, c.bytes);
    prefer_large_pages(given);
    for (std::size_t i = 0; i < c.bytes; ++i) given[i] = static_cast<char>(i * 131 % 251);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.bytes; ++i) wrong += given[i] != static_cast<char>(i * 131 % 251);
    EXPECT_EQ(wrong, 0u) << c.offset << " + " << c.bytes;
  }
  prefer_large_pages({});
}

}  // namespace
}  // namespace zur::platform
