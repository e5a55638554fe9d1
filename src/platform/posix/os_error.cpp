// errno values as Error text.
#include "platform/posix/os_error.h"

#include <fcntl.h>
#include <fmt/core.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zur::platform::posix {

Error os_error(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return Error(fmt::format("{} (os error {})", text, code));
}

void ignore_sigpipe_once() {
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

Result<void> make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail_os(errno);
  return {};
}

namespace {
// Also at start-up, so a program that writes to standard output before it
// starts any child already gets EPIPE rather than dying silently.
[[maybe_unused]] const bool sigpipe_at_start = (ignore_sigpipe_once(), true);
}  // namespace

}  // namespace zur::platform::posix
