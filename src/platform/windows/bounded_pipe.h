// Internal to the Windows platform layer: the pipe that carries our writes to
// a child, and the write that can give up. An anonymous pipe cannot do that
// (its writes cannot be waited on or cancelled), so the writer's end is a
// named pipe opened for overlapped I/O, while the reader's end stays an
// ordinary handle, as a child expects of its standard input.
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/windows/owned_handle.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::platform::windows {

struct PipeHandles {
  OwnedHandle read;   // synchronous
  OwnedHandle write;  // overlapped
};

// Neither end is inheritable; a pipe of 64 KiB like the system's own.
Result<PipeHandles> create_bounded_write_pipe();

// Writes every byte to a pipe handle, overlapped or not. On an overlapped
// handle a write the reader does not take waits until `deadline` (then
// timeout_error()) or a set flag (then kWriteCancelled), and is cancelled.
Result<void> write_to_pipe(HANDLE pipe, std::string_view bytes, const Deadline& deadline,
                           const CancelFlag& cancel);

}  // namespace zur::platform::windows
