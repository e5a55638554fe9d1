#include "codex_program/stdout_writer.h"

#include <mutex>
#include <string>

#include "protocol/framing.h"

namespace zur::codex_program {

Result<void> StdoutWriter::write_frame(std::string_view body, After after) {
  std::lock_guard guard(lock_);
  if (closed_) return fail("standard output is closed");
  auto written = protocol::write_frame(out_, body);
  if (after == After::Close) closed_ = true;
  return written;
}

void StdoutWriter::close(Clock::time_point until) {
  closed_ = true;
  // Taking a turn waits out the frame in progress. A writer that is stuck
  // (the host stopped reading) must not keep the program from exiting; a
  // frame cut short then is one nobody reads.
  if (lock_.try_lock_until(until)) lock_.unlock();
}

Result<void> write_locked_frame(StdoutWriter& writer, const protocol::Json& message,
                                StdoutWriter::After after) {
  const std::string body = protocol::to_wire(message);
  return writer.write_frame(body, after);
}

Result<void> write_response(StdoutWriter& writer, std::uint64_t id, protocol::Json result,
                            StdoutWriter::After after) {
  return write_locked_frame(writer, protocol::success_envelope(id, std::move(result)), after);
}

Result<void> write_error(StdoutWriter& writer, std::uint64_t id, std::string_view message) {
  return write_locked_frame(writer, protocol::error_envelope(id, message));
}

}  // namespace zur::codex_program
