// Internal to the Windows platform layer: the owner of a kernel handle, and
// the hand-over of one to a C runtime descriptor (what streams hold).
#pragma once

#include <windows.h>

#include "platform/unique_handle.h"

namespace zur::platform::windows {

namespace detail {
struct HandleTraits {
  using Native = HANDLE;
  static constexpr HANDLE none() { return nullptr; }
  // Some calls fail with INVALID_HANDLE_VALUE, others with null: neither is open.
  static bool is_open(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { ::CloseHandle(h); }
};
}  // namespace detail

using OwnedHandle = UniqueHandle<detail::HandleTraits>;

// Streams keep C runtime descriptors over handles; these convert both ways.
// take_descriptor owns the handle from then on (-1 when no descriptor is left).
HANDLE handle_of(int fd);
int take_descriptor(OwnedHandle handle, bool for_reading);

}  // namespace zur::platform::windows
