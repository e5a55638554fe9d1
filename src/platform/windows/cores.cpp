// The processors of the process's affinity mask.
#include "platform/cores.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

namespace zur::platform {

std::size_t usable_cores() {
  // The mask covers the process's processor group, which is where its
  // threads run unless they are moved on purpose.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0) {
    const int count = std::popcount(static_cast<std::uintptr_t>(process_mask));
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace zur::platform
