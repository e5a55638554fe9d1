// The buffered reader: OS-neutral, built on ReadStream alone.
#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zur::platform {

BufferedReader::BufferedReader(ReadStream stream, std::size_t capacity)
    : stream_(std::move(stream)), buffer_(std::max<std::size_t>(capacity, 1)) {}

// Called only when the buffer is used up. True when bytes arrived, false at
// end of input; with a deadline, a timeout error when nothing arrived in time.
Result<bool> BufferedReader::fill(const Deadline& deadline) {
  if (deadline) {
    ZUR_ASSIGN_OR_RETURN(auto ready, stream_.wait_readable(deadline));
    if (!ready) return fail(timeout_error());
  }
  ZUR_ASSIGN_OR_RETURN(auto n, stream_.read_some(buffer_));
  pos_ = 0;
  end_ = n;
  return n > 0;
}

Result<std::optional<std::uint8_t>> BufferedReader::read_byte() {
  if (pos_ == end_) {
    ZUR_ASSIGN_OR_RETURN(auto more, fill({}));
    if (!more) return std::nullopt;
  }
  return static_cast<std::uint8_t>(buffer_[pos_++]);
}

Result<std::size_t> BufferedReader::read_exact(std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (pos_ < end_) {
      const std::size_t n = std::min(end_ - pos_, out.size() - done);
      std::memcpy(out.data() + done, buffer_.data() + pos_, n);
      pos_ += n;
      done += n;
      continue;
    }
    // Large remainders skip the buffer: one copy fewer for big frame bodies.
    if (out.size() - done >= buffer_.size()) {
      ZUR_ASSIGN_OR_RETURN(auto n, stream_.read_some(out.subspan(done)));
      if (n == 0) break;
      done += n;
      continue;
    }
    ZUR_ASSIGN_OR_RETURN(auto more, fill({}));
    if (!more) break;
  }
  return done;
}

Result<bool> BufferedReader::read_until_newline(std::string& line, const Deadline& deadline,
                                                std::size_t max_line) {
  for (;;) {
    if (pos_ < end_) {
      const char* start = buffer_.data() + pos_;
      const std::size_t available = end_ - pos_;
      const void* nl = std::memchr(start, '\n', available);
      const std::size_t n =
          nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : available;
      // The '\n' itself is not part of the line's length.
      if (line.size() + n - (nl != nullptr ? 1 : 0) > max_line) {
        return fail("line longer than {} bytes", max_line);
      }
      line.append(start, n);
      pos_ += n;
      if (nl != nullptr) return true;
    }
    ZUR_ASSIGN_OR_RETURN(auto more, fill(deadline));
    if (!more) return false;
  }
}

}  // namespace zur::platform
