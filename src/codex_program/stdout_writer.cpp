// The locked, closable writer of the Codex adapter program's standard output.
#include "codex_program/stdout_writer.h"

#include <mutex>
#include <string>

#include "protocol/framing.h"

namespace zur::codex_program {

template <class Write>
Result<void> StdoutWriter::write_locked(Write&& write, bool close_after) {
  std::lock_guard guard(lock_);
  if (closed_) return fail("standard output is closed");
  auto written = write(out_);
  if (close_after) closed_ = true;
  return written;
}

Result<void> StdoutWriter::write_frame(std::string_view body) {
  return write_locked([body](platform::WriteStream& out) { return protocol::write_frame(out, body); }, false);
}

Result<void> StdoutWriter::write_frame_chunks(const protocol::BodyChunks& body) {
  return write_locked([&body](platform::WriteStream& out) { return protocol::write_frame(out, body); }, false);
}

Result<void> StdoutWriter::write_last_frame(std::string_view body) {
  return write_locked([body](platform::WriteStream& out) { return protocol::write_frame(out, body); }, true);
}

void StdoutWriter::close(Clock::time_point until) {
  closed_ = true;
  // Taking a turn waits out the frame in progress. A writer that is stuck
  // (the host stopped reading) must not keep the program from exiting; a
  // frame cut short then is one nobody reads.
  if (lock_.try_lock_until(until)) lock_.unlock();
}

}  // namespace zur::codex_program
