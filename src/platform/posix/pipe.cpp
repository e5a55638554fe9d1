// Pipes on POSIX.
#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/os_error.h"

namespace zur::platform {

using posix::fail_os;

Result<PipePair> make_pipe() {
  int fds[2];
  // O_CLOEXEC from the start: no child started meanwhile by another thread
  // may inherit an end, or the reader would never see the end of input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_os(errno);
  PipePair pair{.read = ReadStream(fds[0]), .write = WriteStream(fds[1])};
  if (auto ok = posix::make_non_blocking(fds[1]); !ok) return std::unexpected(std::move(ok.error()));
  return pair;
}

}  // namespace zur::platform
