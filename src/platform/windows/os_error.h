// Internal to the Windows platform layer: system error codes as Error text,
// and the one owner of a HANDLE.
#pragma once

#include <windows.h>

#include <utility>

#include "util/error.h"

namespace zur::platform::windows {

// "The system cannot find the file specified. (os error 2)": the system's
// text and the number, as callers know them from the operating system.
Error os_error(DWORD code);
inline std::unexpected<Error> fail_os(DWORD code) { return std::unexpected<Error>(os_error(code)); }
inline std::unexpected<Error> fail_last() { return fail_os(::GetLastError()); }

// Move-only owner of a kernel handle.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(std::exchange(h_, nullptr));
  }

 private:
  HANDLE h_ = nullptr;
};

// Streams keep C runtime descriptors (the int of ReadStream/WriteStream) over
// handles; these convert both ways. take_descriptor owns the handle from then on.
HANDLE handle_of(int fd);
int take_descriptor(OwnedHandle handle, bool for_reading);

}  // namespace zur::platform::windows
