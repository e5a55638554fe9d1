// The parts of a page block that do not ask the system.
#include "platform/page_block.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace zur::platform {

// Each field is taken and the source is left with null pointers and zero sizes, so the source's
// destructor calls release() on a block that maps nothing and unmaps nothing.
PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    // This block's own pages go back to the system before the other's are taken; the self-check
    // above keeps a self-move from unmapping the pages it would then keep.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PageBlock::~PageBlock() { release(); }

void PageBlock::append(std::string_view text) {
  // Example: with capacity 10 and size 7, text of 3 bytes fits and text of 4 fails this check.
  assert(text.size() <= capacity_ - size_);
  // A zero-capacity block has a null data_, and memcpy with a null pointer is undefined even for
  // zero bytes.
  if (text.empty()) return;
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
}

}  // namespace zur::platform
