// Reading a child's standard output and standard error together with poll(2).
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/posix/os_error.h"
#include "platform/posix/poll_wait.h"
#include "platform/streams.h"

namespace zur::platform {
namespace {

bool coin_flip() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1U) != 0;
}

// The wait of one turn: until the deadline, and with a flag at most `cancel_poll`.
Deadline turn_deadline(const MultiplexOptions& options) {
  Deadline turn = options.deadline;
  if (options.cancel) {
    const auto poll_end = Clock::now() + options.cancel_poll;
    turn = turn ? std::min(*turn, poll_end) : poll_end;
  }
  return turn;
}

}  // namespace

Result<MultiplexEnd> read_lines_together(LineReader& out, LineReader* err,
                                         const std::function<void(StreamId, std::string)>& on_line,
                                         const MultiplexOptions& options) {
  if (!out.stream().valid()) return posix::fail_os(EBADF);
  bool err_open = err != nullptr && err->stream().valid();
  for (;;) {
    if (is_set(options.cancel)) return MultiplexEnd::Cancelled;
    if (passed(options.deadline)) return MultiplexEnd::DeadlineReached;

    // Bytes a reader already holds are ready without asking the system (poll
    // would not see them and could sleep on a line that has already arrived);
    // the other stream is then only looked at, not waited for.
    const bool out_buffered = out.has_buffered();
    const bool err_buffered = err_open && err->has_buffered();
    pollfd fds[2] = {
        {.fd = out_buffered ? -1 : out.stream().native(), .events = POLLIN, .revents = 0},
        {.fd = (!err_open || err_buffered) ? -1 : err->stream().native(), .events = POLLIN, .revents = 0}};
    if (fds[0].fd >= 0 || fds[1].fd >= 0) {
      const int timeout = (out_buffered || err_buffered) ? 0 : posix::poll_timeout_ms(turn_deadline(options));
      const int rc = ::poll(fds, 2, timeout);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return posix::fail_os(errno);
      }
      if ((fds[0].revents | fds[1].revents) & POLLNVAL) return posix::fail_os(EBADF);
    }
    const bool out_ready = out_buffered || fds[0].revents != 0;
    const bool err_ready = err_buffered || fds[1].revents != 0;
    // Nothing ready: the turn's timer ran out; the loop head tests flag and deadline.
    if (!out_ready && !err_ready) continue;

    StreamId which = StreamId::Stdout;
    if (out_ready && err_ready) {
      which = coin_flip() ? StreamId::Stdout : StreamId::Stderr;
    } else if (err_ready) {
      which = StreamId::Stderr;
    }
    LineReader& reader = which == StreamId::Stdout ? out : *err;

    // A deadline of "now" reads what is there without blocking: a stream that
    // holds only part of a line keeps it and the loop waits again.
    auto line = reader.read_line(Clock::now());
    if (!line) {
      if (is_timeout(line.error())) continue;
      return std::unexpected(std::move(line.error()));
    }
    if (!*line) {
      if (which == StreamId::Stdout) return MultiplexEnd::StdoutEnded;
      err_open = false;
      continue;
    }
    on_line(which, std::move(**line));
  }
}

Result<bool> read_to_end_together(ReadStream& first, ReadStream& second, std::string& first_bytes,
                                  std::string& second_bytes, const Deadline& deadline) {
  ReadStream* streams[2] = {&first, &second};
  std::string* sinks[2] = {&first_bytes, &second_bytes};
  bool open[2] = {first.valid(), second.valid()};
  char buffer[16384];
  while (open[0] || open[1]) {
    pollfd fds[2] = {{.fd = open[0] ? first.native() : -1, .events = POLLIN, .revents = 0},
                     {.fd = open[1] ? second.native() : -1, .events = POLLIN, .revents = 0}};
    const int rc = ::poll(fds, 2, posix::poll_timeout_ms(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return posix::fail_os(errno);
    }
    if (rc == 0) {
      if (passed(deadline)) return false;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || fds[i].revents == 0) continue;
      if (fds[i].revents & POLLNVAL) return posix::fail_os(EBADF);
      auto n = streams[i]->read_some(buffer);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) {
        open[i] = false;
      } else {
        sinks[i]->append(buffer, *n);
      }
    }
  }
  return true;
}

}  // namespace zur::platform
