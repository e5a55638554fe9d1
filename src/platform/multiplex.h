// Reading a child's standard output and standard error together.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/line_reader.h"
#include "platform/streams.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::platform {

enum class StreamId { Stdout, Stderr };
enum class MultiplexEnd { StdoutEnded, DeadlineReached, Cancelled };

// Reads a child's standard output and standard error together, handing each
// line to `on_line` as it arrives, until standard output ends. When both have
// a line ready, which one goes first is picked at random. After standard error
// ends only standard output is read. With a cancel flag, the flag is tested
// before every wait and the wait lasts at most `cancel_poll` (80 ms by
// default), so a set flag is seen within that time; without one nothing wakes
// the loop but the streams and the deadline.
struct MultiplexOptions {
  Deadline deadline{};
  CancelFlag cancel{};
  Clock::duration cancel_poll = std::chrono::milliseconds(80);
};

Result<MultiplexEnd> read_lines_together(LineReader& out, LineReader* err,
                                         const std::function<void(StreamId, std::string)>& on_line,
                                         const MultiplexOptions& options = {});

// What becomes of a stream's bytes beyond the bound: the read fails, or they
// are read and dropped (for a caller that needs only the start).
enum class BeyondBound { Fail, Drop };

// Reads two streams to their end together, appending the bytes of each to its
// string as they come, so that neither writer blocks on a full pipe. True
// once both have ended; false when the deadline passed first (what arrived
// until then is kept). The deadline holds however fast the writers write,
// and a stream that brings more than `max_bytes` fails the read or has the
// rest dropped: a writer that never stops must not grow this process until
// memory runs out.
Result<bool> read_to_end_together(ReadStream& first, ReadStream& second, std::string& first_bytes,
                                  std::string& second_bytes, const Deadline& deadline = {},
                                  std::size_t max_bytes = kMaxLineBytes,
                                  BeyondBound beyond = BeyondBound::Fail);

}  // namespace zur::platform
