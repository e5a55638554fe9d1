// Pipes on Windows: a named pipe underneath (windows/bounded_pipe.h), so
// that writes to it can be bounded.
#include "platform/pipe.h"

#include <windows.h>

#include <utility>

#include "platform/windows/bounded_pipe.h"
#include "platform/windows/owned_handle.h"

namespace zur::platform {

Result<PipePair> make_pipe() {
  auto pipe = windows::create_bounded_write_pipe();
  if (!pipe) return std::unexpected(std::move(pipe.error()));
  Descriptor read_end(windows::take_descriptor(std::move(pipe->read), true));
  Descriptor write_end(windows::take_descriptor(std::move(pipe->write), false));
  if (!read_end || !write_end) return fail("too many open files");
  return PipePair{.read = ReadStream(std::move(read_end)), .write = WriteStream(std::move(write_end))};
}

}  // namespace zur::platform
