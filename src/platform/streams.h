// Owned byte streams: the ends of pipes, files and standard streams, each
// the owner of its descriptor.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "platform/descriptor.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::platform {

// Move-only owner of a readable descriptor (pipe end, standard input, file).
class ReadStream {
 public:
  ReadStream() = default;
  explicit ReadStream(int fd) : fd_(fd) {}
  explicit ReadStream(Descriptor fd) : fd_(std::move(fd)) {}

  bool valid() const { return static_cast<bool>(fd_); }
  int native() const { return fd_.get(); }
  // Reads what is there, up to buffer.size(); 0 at end of input. Retries on EINTR.
  Result<std::size_t> read_some(std::span<char> buffer);
  // Waits until a read would not block, or the deadline passes (false).
  Result<bool> wait_readable(const Deadline& deadline);
  void close() { fd_.reset(); }

 private:
  Descriptor fd_;
};

// Move-only owner of a writable descriptor.
class WriteStream {
 public:
  WriteStream() = default;
  explicit WriteStream(int fd) : fd_(fd) {}
  explicit WriteStream(Descriptor fd) : fd_(std::move(fd)) {}

  bool valid() const { return static_cast<bool>(fd_); }
  int native() const { return fd_.get(); }
  // Writes every byte; a write that accepts none fails with "write zero".
  // A reader that stops reading must not hold the writer for ever: while the
  // pipe is full the write waits until `deadline` (then timeout_error()) and,
  // with a flag, looks at it every kWriteCancelPoll (then kWriteCancelled).
  // Only a pipe made for bounded writes (make_pipe, a child's standard input)
  // can be given up on; any other stream waits as the system makes it wait.
  Result<void> write_all(std::string_view bytes, const Deadline& deadline = {},
                         const CancelFlag& cancel = {});
  // write_all of the pieces one after another, in as few system calls as
  // the system allows (gathered writes where it has them): a reply of many
  // pieces goes out in a few large writes, not one per piece.
  Result<void> write_pieces(std::span<const std::string_view> pieces, const Deadline& deadline = {},
                            const CancelFlag& cancel = {});
  // write_pieces of bytes that are never written again while their memory
  // is held: the pages of PageBlocks, given back to the system afterwards.
  // Where the stream is a pipe and the system can, the pipe is handed the
  // pages themselves instead of a copy (Linux's vmsplice), so its reader may
  // still be reading them after this returns; elsewhere they are copied as
  // write_pieces copies them.
  Result<void> lend_pieces(std::span<const std::string_view> pieces, const Deadline& deadline = {},
                           const CancelFlag& cancel = {});
  Result<void> flush();
  void close() { fd_.reset(); }

 private:
  Descriptor fd_;
};

inline constexpr auto kWriteCancelPoll = std::chrono::milliseconds(80);
inline constexpr std::string_view kWriteCancelled = "write cancelled";

}  // namespace zur::platform
