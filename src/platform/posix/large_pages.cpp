// Large pages on request, where the system has them (Linux's transparent
// huge pages).
#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zur::platform {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;

#if defined(MADV_HUGEPAGE)
void advise_large_pages(void* start, std::size_t bytes) {
  // A refusal (no such pages, a system that turned them off) changes nothing.
  (void)::madvise(start, bytes, MADV_HUGEPAGE);
}
#else
void advise_large_pages(void*, std::size_t) {}
#endif

}  // namespace

void prefer_large_pages(std::span<char> memory) {
  const auto begin = reinterpret_cast<std::uintptr_t>(memory.data());
  const std::uintptr_t first = (begin + kLargePage - 1) / kLargePage * kLargePage;
  const std::uintptr_t end = (begin + memory.size()) / kLargePage * kLargePage;
  if (first >= end) return;
  advise_large_pages(reinterpret_cast<void*>(first), end - first);
}

}  // namespace zur::platform
