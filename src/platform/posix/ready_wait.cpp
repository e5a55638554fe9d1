// The multiplexer's wait on POSIX: poll(2) on both descriptors.
#include "platform/ready_wait.h"

#include <poll.h>

#include <cerrno>

#include "platform/posix/os_error.h"
#include "platform/posix/poll_wait.h"

namespace zur::platform::detail {

Result<Readiness> wait_either_readable(const ReadStream* first, const ReadStream* second,
                                       const Deadline& until) {
  pollfd fds[2] = {{.fd = first != nullptr ? first->native() : -1, .events = POLLIN, .revents = 0},
                   {.fd = second != nullptr ? second->native() : -1, .events = POLLIN, .revents = 0}};
  for (;;) {
    const int rc = ::poll(fds, 2, posix::poll_timeout_ms(until));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return posix::fail_os(errno);
    }
    if ((fds[0].revents | fds[1].revents) & POLLNVAL) return posix::fail_os(EBADF);
    // POLLHUP and POLLERR count as readable: the read then reports the end or the error.
    return Readiness{.first = fds[0].revents != 0, .second = fds[1].revents != 0};
  }
}

}  // namespace zur::platform::detail
