// A stream read as lines of UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/buffered_reader.h"
#include "platform/streams.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::platform {

// The longest line a program's output may hold: a writer that never ends its
// line must not grow this process until memory runs out.
inline constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;

// Lines of text: a line ends at "\n", one "\r" before it is removed, the last
// line counts without "\n", a line that is not valid UTF-8 is the read error
// "stream did not contain valid UTF-8", a line longer than `max_line` bytes
// is a read error too.
class LineReader {
 public:
  explicit LineReader(ReadStream stream, std::size_t capacity = 8192, std::size_t max_line = kMaxLineBytes);

  // The next line, or nothing at end of input. When the deadline passes
  // before a whole line has arrived, fails with is_timeout(); the part already
  // read is kept and completed by the next call.
  Result<std::optional<std::string>> read_line(const Deadline& deadline = {});
  bool has_buffered() const { return reader_.has_buffered(); }
  ReadStream& stream() { return reader_.stream(); }

 private:
  BufferedReader reader_;
  std::string partial_;
  std::size_t max_line_;
};

}  // namespace zur::platform
