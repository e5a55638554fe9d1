// The owner of a descriptor: a POSIX file descriptor, or on Windows a C
// runtime descriptor over a handle. Streams hold one; so can any code that
// keeps a descriptor open for a while.
#pragma once

#include "platform/unique_handle.h"

namespace zur::platform {

namespace detail {
struct DescriptorTraits {
  using Native = int;
  static constexpr int none() { return -1; }
  static bool is_open(int fd) { return fd >= 0; }
  // ::close on POSIX, ::_close on Windows (each system's streams.cpp).
  static void close(int fd);
};
}  // namespace detail

using Descriptor = UniqueHandle<detail::DescriptorTraits>;

}  // namespace zur::platform
