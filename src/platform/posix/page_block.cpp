// Page blocks mapped straight from the system, aligned to its large pages.
#include "platform/page_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace zur::platform {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;

std::uintptr_t round_up(std::uintptr_t n, std::uintptr_t to) { return (n + to - 1) / to * to; }

#if defined(MADV_HUGEPAGE)
void advise_large_pages(void* start, std::size_t bytes) {
  // A refusal (no such pages, a system that turned them off) changes nothing.
  (void)::madvise(start, bytes, MADV_HUGEPAGE);
}
#else
void advise_large_pages(void*, std::size_t) {}
#endif

}  // namespace

PageBlock::PageBlock(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  // A large page more than asked for, so that the block can start on a
  // large page's boundary; what lies before and after is given back.
  const std::size_t wanted = round_up(capacity, kLargePage);
  const std::size_t asked = wanted + kLargePage;
  void* got = ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(got);
  const std::uintptr_t aligned = round_up(begin, kLargePage);
  if (aligned > begin) ::munmap(got, aligned - begin);
  if (const std::uintptr_t end = begin + asked; end > aligned + wanted)
    ::munmap(reinterpret_cast<void*>(aligned + wanted), end - (aligned + wanted));
  mapping_ = reinterpret_cast<void*>(aligned);
  mapped_ = wanted;
  data_ = static_cast<char*>(mapping_);
  advise_large_pages(mapping_, mapped_);
}

void PageBlock::release() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

}  // namespace zur::platform
