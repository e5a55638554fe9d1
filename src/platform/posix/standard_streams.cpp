// This process's standard streams on POSIX.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/os_error.h"

namespace zur::platform {

namespace {

// A pipe's buffer is 64 KiB unless its owner asks for more; a listing of
// tens of megabytes then goes through it in a thousand turns of writer and
// reader. A megabyte is what an unprivileged process may ask for on Linux
// by default. Other systems have no such request.
constexpr int kStandardOutputPipeBytes = 1 << 20;

#if defined(F_SETPIPE_SZ)
void enlarge_pipe(int fd) {
  // Not a pipe, or above the system's limit: it stays as it is.
  (void)::fcntl(fd, F_SETPIPE_SZ, kStandardOutputPipeBytes);
}
#else
void enlarge_pipe(int) {}
#endif

}  // namespace

ReadStream standard_input() { return ReadStream(0); }
WriteStream standard_output() {
  posix::ignore_sigpipe_once();
  enlarge_pipe(1);
  return WriteStream(1);
}

void write_standard_error(std::string_view text) {
  // Never destroyed, so a thread still echoing while the process exits finds it.
  static std::mutex& lock = *new std::mutex;
  const std::lock_guard guard(lock);
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace zur::platform
