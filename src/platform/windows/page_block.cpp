// Page blocks committed straight from the system. Windows gives large pages
// only to a process that holds the privilege to lock pages in memory, so
// these are its ordinary pages.
#include "platform/page_block.h"

#include <windows.h>

#include <new>

namespace zur::platform {

PageBlock::PageBlock(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  mapping_ = ::VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping_ == nullptr) throw std::bad_alloc();
  mapped_ = capacity;
  data_ = static_cast<char*>(mapping_);
}

void PageBlock::release() {
  if (mapping_ != nullptr) ::VirtualFree(mapping_, 0, MEM_RELEASE);
  mapping_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

}  // namespace zur::platform
