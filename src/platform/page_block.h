// Memory for text that is written once from end to end and then held whole
// until it is written out: taken from the system in whole pages and given
// back to it, never to the allocator, so that nothing else is ever written
// where it stood.
#pragma once

#include <cstddef>
#include <string_view>

namespace zur::platform {

// A fixed-capacity block of text. The pages are asked for as large pages
// where the system has them (Linux's transparent huge pages): one fault then
// clears 2 MiB, where 4 KiB pages cost a fault each, which on some machines
// is several microseconds. Because its memory goes back to the system when
// the block is destroyed, a write may lend the block's bytes to a pipe
// rather than copy them (WriteStream::lend_pieces): the pipe's reader may
// still read them from those pages after the write returned.
class PageBlock {
 public:
  // Throws std::bad_alloc when the system has no such memory to give.
  explicit PageBlock(std::size_t capacity);
  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  ~PageBlock();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }
  // Only text that fits: size() + text.size() <= capacity().
  void append(std::string_view text);

 private:
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  void* mapping_ = nullptr;  // what the system gave, from where it gave it
  std::size_t mapped_ = 0;
};

}  // namespace zur::platform
