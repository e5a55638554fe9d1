// The one pattern behind every owner of an OS resource: a move-only value
// that closes what it holds when it is destroyed, reset or given another.
// Each kind of handle names, in its traits, the value that means "none",
// which values are open and how one is closed:
//   struct Traits {
//     using Native = ...;
//     static constexpr Native none();
//     static bool is_open(Native);
//     static void close(Native);
//   };
#pragma once

#include <utility>

namespace zur::platform {

template <typename Traits>
class UniqueHandle {
 public:
  using Native = typename Traits::Native;

  UniqueHandle() = default;
  // A value that is not open (a failed call's result) is kept as "none".
  explicit UniqueHandle(Native native) : native_(Traits::is_open(native) ? native : Traits::none()) {}
  UniqueHandle(UniqueHandle&& other) noexcept : native_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Native get() const { return native_; }
  explicit operator bool() const { return Traits::is_open(native_); }
  // Hands the handle over; the caller closes it from now on.
  Native release() { return std::exchange(native_, Traits::none()); }
  void reset() {
    if (Traits::is_open(native_)) Traits::close(release());
  }

 private:
  Native native_ = Traits::none();
};

}  // namespace zur::platform
