// Descriptor-owning streams on POSIX.
#include "platform/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/os_error.h"
#include "platform/posix/poll_wait.h"

namespace zur::platform {

using posix::fail_os;

// Not retried on EINTR: on Linux the descriptor is gone whatever close says.
void detail::DescriptorTraits::close(int fd) { ::close(fd); }

Result<std::size_t> ReadStream::read_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(native(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_os(errno);
  }
}

Result<bool> ReadStream::wait_readable(const Deadline& deadline) {
  for (;;) {
    pollfd p{.fd = native(), .events = POLLIN, .revents = 0};
    const int rc = ::poll(&p, 1, posix::poll_timeout_ms(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    if (rc == 0) {
      if (passed(deadline)) return false;
      continue;  // woke a little early; wait out the rest
    }
    if (p.revents & POLLNVAL) return fail_os(EBADF);
    // POLLHUP and POLLERR count as readable: the read then reports the end or the error.
    return true;
  }
}

namespace {

// Waits until a full pipe has room again (or its reader is gone: the write
// then reports EPIPE), the deadline passes or the flag is set.
Result<void> wait_writable(int fd, const Deadline& deadline, const CancelFlag& cancel) {
  for (;;) {
    if (is_set(cancel)) return fail(std::string(kWriteCancelled));
    if (passed(deadline)) return fail(timeout_error());
    Deadline turn = deadline;
    if (cancel) {
      const auto poll_end = Clock::now() + kWriteCancelPoll;
      turn = turn ? std::min(*turn, poll_end) : poll_end;
    }
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    const int rc = ::poll(&p, 1, posix::poll_timeout_ms(turn));
    if (rc < 0 && errno != EINTR) return fail_os(errno);
    if (rc > 0) {
      if (p.revents & POLLNVAL) return fail_os(EBADF);
      return {};
    }
  }
}

// Calls `write_some` (one system call over what is left, which it steps
// past; it returns what the call returned) until `done`. A pipe made for
// bounded writes is non-blocking on this end: a write takes what fits, and
// the wait for room is ours to bound. On a blocking stream write() itself
// waits, as it always has.
template <class Done, class WriteSome>
Result<void> write_until(int fd, const Deadline& deadline, const CancelFlag& cancel, Done&& done,
                         WriteSome&& write_some) {
  posix::ignore_sigpipe_once();
  while (!done()) {
    const ssize_t n = write_some();
    if (n > 0) continue;
    if (n == 0) return fail("write zero");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_os(errno);
    if (auto room = wait_writable(fd, deadline, cancel); !room) return room;
  }
  return {};
}

}  // namespace

Result<void> WriteStream::write_all(std::string_view bytes, const Deadline& deadline,
                                    const CancelFlag& cancel) {
  return write_until(
      native(), deadline, cancel, [&] { return bytes.empty(); },
      [&] {
        const ssize_t n = ::write(native(), bytes.data(), bytes.size());
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        return n;
      });
}

namespace {

// write_until over the pieces, with `gather(iov, count)` as the one system
// call that takes as many of them as it can.
template <class Gather>
Result<void> write_gathered(int fd, std::span<const std::string_view> pieces, const Deadline& deadline,
                            const CancelFlag& cancel, Gather&& gather) {
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    if (!piece.empty())
      left.push_back({.iov_base = const_cast<char*>(piece.data()), .iov_len = piece.size()});
  }
  std::size_t first = 0;  // the first piece not wholly written
  return write_until(
      fd, deadline, cancel, [&] { return first == left.size(); },
      [&] {
        const auto count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
        const ssize_t n = gather(left.data() + first, count);
        // Past the pieces written whole, into the one the write stopped in.
        auto taken = n > 0 ? static_cast<std::size_t>(n) : 0;
        while (taken > 0 && taken >= left[first].iov_len) taken -= left[first++].iov_len;
        if (taken > 0) {
          left[first].iov_base = static_cast<char*>(left[first].iov_base) + taken;
          left[first].iov_len -= taken;
        }
        return n;
      });
}

#if defined(__linux__)
ssize_t lend_to_pipe(int fd, const iovec* iov, int count, bool nonblocking) {
  return ::vmsplice(fd, iov, static_cast<unsigned long>(count), nonblocking ? SPLICE_F_NONBLOCK : 0);
}
#else
ssize_t lend_to_pipe(int, const iovec*, int, bool) {
  errno = ENOSYS;
  return -1;
}
#endif

}  // namespace

Result<void> WriteStream::write_pieces(std::span<const std::string_view> pieces, const Deadline& deadline,
                                       const CancelFlag& cancel) {
  const int fd = native();
  return write_gathered(fd, pieces, deadline, cancel,
                        [fd](const iovec* iov, int count) { return ::writev(fd, iov, count); });
}

Result<void> WriteStream::lend_pieces(std::span<const std::string_view> pieces, const Deadline& deadline,
                                      const CancelFlag& cancel) {
  // A pipe's reader copies the bytes out of the pages it was handed, so the
  // writer's copy into the pipe is spared: for a reply of tens of megabytes
  // that copy was most of the time the write took.
  const int fd = native();
  bool lending = true;
  // A write that may be given up on must not block inside the call, which
  // waits for room however the descriptor was opened; write_until waits.
  const bool wait_outside = deadline || cancel;
  return write_gathered(fd, pieces, deadline, cancel, [fd, wait_outside, &lending](const iovec* iov, int count) {
    if (lending) {
      const ssize_t n = lend_to_pipe(fd, iov, count, wait_outside);
      // No pipe (a file, a terminal), or a system without the call: copies.
      if (n >= 0 || (errno != EBADF && errno != EINVAL && errno != ENOSYS)) return n;
      lending = false;
    }
    return ::writev(fd, iov, count);
  });
}

// Nothing is buffered in user space; every write_all goes to the descriptor.
Result<void> WriteStream::flush() { return {}; }

}  // namespace zur::platform
