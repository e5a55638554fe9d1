// Internal to the platform layer: waiting for the first of two streams to
// have bytes (or its end), the one OS-specific step of the line multiplexer.
#pragma once

#include "platform/streams.h"

namespace zur::platform::detail {

struct Readiness {
  bool first = false;
  bool second = false;
};

// Waits until `first` or `second` (either may be null: not watched) can be
// read without blocking, or `until` passes (both false then). An unset
// deadline waits without limit.
Result<Readiness> wait_either_readable(const ReadStream* first, const ReadStream* second,
                                       const Deadline& until);

}  // namespace zur::platform::detail
