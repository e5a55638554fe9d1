// A stream read through a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::platform {

// A reader with its own buffer, so single bytes cost no system call and bytes
// read ahead stay available for the next call.
class BufferedReader {
 public:
  explicit BufferedReader(ReadStream stream, std::size_t capacity = 8192);

  // One byte, or nothing at end of input.
  Result<std::optional<std::uint8_t>> read_byte();
  // Fills `out` completely; returns how many bytes arrived before end of input.
  Result<std::size_t> read_exact(std::span<char> out);
  // Appends bytes up to and including the next '\n' to `line`. Returns false at
  // end of input (with whatever partial line there was appended). When the
  // deadline passes first, fails with a timeout error (is_timeout) and keeps
  // the bytes already appended in `line`, so a later call can complete it.
  // Fails once `line` would grow beyond `max_line` bytes without a '\n'.
  Result<bool> read_until_newline(std::string& line, const Deadline& deadline = {},
                                  std::size_t max_line = SIZE_MAX);
  // Whether buffered bytes are waiting (a read would not touch the stream).
  bool has_buffered() const { return pos_ < end_; }

  ReadStream& stream() { return stream_; }

 private:
  Result<bool> fill(const Deadline& deadline);

  ReadStream stream_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zur::platform
