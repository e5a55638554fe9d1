// This process's standard streams on POSIX.
#include "platform/standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/os_error.h"

namespace zur::platform {

ReadStream standard_input() { return ReadStream(0); }
WriteStream standard_output() {
  posix::ignore_sigpipe_once();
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
