// Content-Length framing of the host protocol, both ways.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/buffered_reader.h"
#include "platform/streams.h"
#include "protocol/body_chunk.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::protocol {

inline constexpr std::size_t kMaxHeaderBytes = 8192;
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

enum class HeaderRule {
  // General sidecar: the name in any letter case, a value that does not
  // qualify is skipped and the next length line is tried.
  AnyCaseFirstQualifying,
  // Codex-only sidecar: the first line that begins exactly "Content-Length:"
  // decides; a value on it that does not parse fails the frame.
  ExactPrefixFirstLine,
};

// Reads one frame body. End of input while reading a header (also before its
// first byte) fails with "unexpected end of file"; inside a body "early eof".
Result<std::string> read_frame(platform::BufferedReader& in,
                               HeaderRule rule = HeaderRule::AnyCaseFirstQualifying);

// Writes "Content-Length: N\r\n\r\n" and the body, then flushes.
Result<void> write_frame(platform::WriteStream& out, std::string_view body);

// A frame body in chunks, to be written one after another: a reply of tens
// of megabytes need never be copied into one string.
using BodyChunks = std::vector<BodyChunk>;
// Writes the frame of a body in chunks: N is their total size, the chunks
// follow one after another (the blocks lent where the stream can take
// them so), then a flush.
Result<void> write_frame(platform::WriteStream& out, const BodyChunks& body);

// Where a program's messages go, one whole frame at a time.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual Result<void> write_frame(std::string_view body) = 0;
  // One frame whose body is the chunks one after another. Unless the sink
  // knows better, they are joined and written as one body.
  virtual Result<void> write_frame_chunks(const BodyChunks& body);
  // The program's last message: nothing is written after it.
  virtual Result<void> write_last_frame(std::string_view body) { return write_frame(body); }
};

// The frames straight onto a stream, for a program whose loop is its only writer.
class StreamFrameSink final : public FrameSink {
 public:
  explicit StreamFrameSink(platform::WriteStream& out) : out_(out) {}
  Result<void> write_frame(std::string_view body) override { return protocol::write_frame(out_, body); }
  Result<void> write_frame_chunks(const BodyChunks& body) override { return protocol::write_frame(out_, body); }

 private:
  platform::WriteStream& out_;
};

// Whether a failure of read_frame ends the general sidecar normally.
bool is_clean_end_of_input(const Error& read_failure);

}  // namespace zur::protocol
