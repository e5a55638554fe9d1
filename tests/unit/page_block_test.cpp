// A page block holds what is written to it however large it is, and its
// bytes lent to a pipe stay what they were when the block is gone and new
// memory has been written where it stood.
#include "platform/page_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pipe.h"

namespace zur::platform {
namespace {

std::string pattern(std::size_t bytes, unsigned seed) {
  std::string text(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 131 + seed) % 251);
  return text;
}

TEST(PageBlock, HoldsWhatIsAppendedAndItsMovesHoldTheSame) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t bytes :
       {std::size_t{0}, std::size_t{1}, std::size_t{4095}, 2 * kMiB, 5 * kMiB + 3}) {
    const std::string text = pattern(bytes, 7);
    PageBlock block(bytes + 1);
    EXPECT_EQ(block.capacity(), bytes + 1);
    block.append(text.substr(0, bytes / 3));
    block.append(text.substr(bytes / 3));
    block.append("!");
    const std::string want = text + "!";
    EXPECT_TRUE(block.view() == want) << bytes;
    PageBlock moved(std::move(block));
    EXPECT_TRUE(moved.view() == want) << bytes;
    EXPECT_EQ(block.size(), 0u);
    PageBlock assigned(1);
    assigned = std::move(moved);
    moved = PageBlock(1);
    EXPECT_TRUE(assigned.view() == want) << bytes;
    EXPECT_EQ(moved.size(), 0u);
  }
  PageBlock none(0);
  none.append("");
  EXPECT_TRUE(none.view().empty());
}

TEST(PageBlock, BytesLentToAPipeOutliveTheBlock) {
  auto pipe = make_pipe().value();
  // Less than any pipe holds, so that the write is done before anyone reads.
  const std::string first = pattern(40000, 1);
  {
    PageBlock block(first.size());
    block.append(first);
    const std::string_view pieces[] = {"<", block.view()};
    ASSERT_TRUE(pipe.write.write_pieces(std::span(pieces, 1)).has_value());
    ASSERT_TRUE(pipe.write.lend_pieces(std::span(pieces + 1, 1)).has_value());
  }
  // New blocks, likely where the first one stood, written over.
  std::vector<PageBlock> others;
  for (int i = 0; i < 4; ++i) {
    others.emplace_back(first.size());
    others.back().append(std::string(first.size(), 'z'));
  }
  pipe.write.close();
  std::string read;
  char buffer[4096];
  for (;;) {
    const auto got = pipe.read.read_some(buffer);
    ASSERT_TRUE(got.has_value());
    if (*got == 0) break;
    read.append(buffer, *got);
  }
  EXPECT_TRUE(read == "<" + first) << read.size();
}

}  // namespace
}  // namespace zur::platform
