// Reading a child's standard output and standard error together; the wait
// for either stream is the OS-specific part (ready_wait.h).
#include "platform/multiplex.h"

#include <algorithm>
#include <new>
#include <random>
#include <span>

#include "platform/ready_wait.h"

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

// Growing the string can fail below the bound when the address space is
// limited; that ends the read as an error, not the process.
bool append_bytes(std::string& sink, std::span<const char> bytes) {
  try {
    sink.append(bytes.data(), bytes.size());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

Result<MultiplexEnd> read_lines_together(LineReader& out, LineReader* err,
                                         const std::function<void(StreamId, std::string)>& on_line,
                                         const MultiplexOptions& options) {
  if (!out.stream().valid()) return fail("the standard output stream is not open");
  bool err_open = err != nullptr && err->stream().valid();
  for (;;) {
    if (is_set(options.cancel)) return MultiplexEnd::Cancelled;
    if (passed(options.deadline)) return MultiplexEnd::DeadlineReached;

    // Bytes a reader already holds are ready without asking the system (the
    // system would not see them and could sleep on a line that has already
    // arrived); the other stream is then only looked at, not waited for.
    const bool out_buffered = out.has_buffered();
    const bool err_buffered = err_open && err->has_buffered();
    detail::Readiness ready{.first = out_buffered, .second = err_buffered};
    const ReadStream* out_watch = out_buffered ? nullptr : &out.stream();
    const ReadStream* err_watch = (!err_open || err_buffered) ? nullptr : &err->stream();
    if (out_watch != nullptr || err_watch != nullptr) {
      const Deadline until = (out_buffered || err_buffered) ? Deadline{Clock::now()} : turn_deadline(options);
      ZUR_ASSIGN_OR_RETURN(auto seen, detail::wait_either_readable(out_watch, err_watch, until));
      ready.first = ready.first || seen.first;
      ready.second = ready.second || seen.second;
    }
    // Nothing ready: the turn's timer ran out; the loop head tests flag and deadline.
    if (!ready.first && !ready.second) continue;

    StreamId which = StreamId::Stdout;
    if (ready.first && ready.second) {
      which = coin_flip() ? StreamId::Stdout : StreamId::Stderr;
    } else if (ready.second) {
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
                                  std::string& second_bytes, const Deadline& deadline, std::size_t max_bytes,
                                  BeyondBound beyond) {
  ReadStream* streams[2] = {&first, &second};
  std::string* sinks[2] = {&first_bytes, &second_bytes};
  bool open[2] = {first.valid(), second.valid()};
  char buffer[16384];
  while (open[0] || open[1]) {
    // Looked at on every pass: a writer that never pauses keeps the streams
    // readable, and the deadline must hold all the same.
    if (passed(deadline)) return false;
    auto seen =
        detail::wait_either_readable(open[0] ? &first : nullptr, open[1] ? &second : nullptr, deadline);
    if (!seen) return std::unexpected(std::move(seen.error()));
    const bool ready[2] = {seen->first, seen->second};
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !ready[i]) continue;
      const std::size_t room = max_bytes - std::min(max_bytes, sinks[i]->size());
      // One byte more than the room tells a stream at the bound from one beyond it.
      const std::size_t want = room < sizeof buffer && beyond == BeyondBound::Fail ? room + 1 : sizeof buffer;
      ZUR_ASSIGN_OR_RETURN(auto n, streams[i]->read_some(std::span(buffer, want)));
      if (n == 0) {
        open[i] = false;
      } else if (n > room && beyond == BeyondBound::Drop) {
        if (room > 0 && !append_bytes(*sinks[i], std::span(buffer, room)))
          return fail("out of memory for {} bytes of output", sinks[i]->size() + room);
      } else if (n > room) {
        return fail("output longer than {} bytes", max_bytes);
      } else if (!append_bytes(*sinks[i], std::span(buffer, n))) {
        return fail("out of memory for {} bytes of output", sinks[i]->size() + n);
      }
    }
  }
  return true;
}

}  // namespace zur::platform
