// Pipes within this process, and the wait another thread can cut short by
// writing to one.
#pragma once

#include "platform/streams.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::platform {

struct PipePair {
  ReadStream read;
  WriteStream write;
};
// The write end takes bounded writes (WriteStream::write_all).
Result<PipePair> make_pipe();

// Waits until `stream` can be read without blocking (bytes, or its end) or
// `wake` can, or `until` passes; answers whether `stream` can. A thread that
// waits so for its stream is woken by another one writing to `wake`'s pipe.
Result<bool> wait_readable_or_woken(const ReadStream& stream, const ReadStream& wake,
                                    const Deadline& until = {});

}  // namespace zur::platform
