// Owned byte streams (pipe ends, standard streams) and the buffered and line
// readers over them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/timing.h"

namespace zur::platform {

// Move-only owner of a readable descriptor (pipe end, standard input, file).
class ReadStream {
 public:
  ReadStream() = default;
  explicit ReadStream(int fd) : fd_(fd) {}
  ReadStream(ReadStream&& other) noexcept;
  ReadStream& operator=(ReadStream&& other) noexcept;
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;
  ~ReadStream();

  bool valid() const { return fd_ >= 0; }
  int native() const { return fd_; }
  // Reads what is there, up to buffer.size(); 0 at end of input. Retries on EINTR.
  Result<std::size_t> read_some(std::span<char> buffer);
  // Waits until a read would not block, or the deadline passes (false).
  Result<bool> wait_readable(const Deadline& deadline);
  void close();

 private:
  int fd_ = -1;
};

// Move-only owner of a writable descriptor.
class WriteStream {
 public:
  WriteStream() = default;
  explicit WriteStream(int fd) : fd_(fd) {}
  WriteStream(WriteStream&& other) noexcept;
  WriteStream& operator=(WriteStream&& other) noexcept;
  WriteStream(const WriteStream&) = delete;
  WriteStream& operator=(const WriteStream&) = delete;
  ~WriteStream();

  bool valid() const { return fd_ >= 0; }
  int native() const { return fd_; }
  // Writes every byte; a write that accepts none fails with "write zero".
  // A reader that stops reading must not hold the writer for ever: while the
  // pipe is full the write waits until `deadline` (then timeout_error()) and,
  // with a flag, looks at it every kWriteCancelPoll (then kWriteCancelled).
  // Only a pipe made for bounded writes (make_pipe, a child's standard input)
  // can be given up on; any other stream waits as the system makes it wait.
  Result<void> write_all(std::string_view bytes, const Deadline& deadline = {},
                         const CancelFlag& cancel = {});
  Result<void> flush();
  void close();

 private:
  int fd_ = -1;
};

inline constexpr auto kWriteCancelPoll = std::chrono::milliseconds(80);
inline constexpr std::string_view kWriteCancelled = "write cancelled";

ReadStream standard_input();    // takes fd 0
WriteStream standard_output();  // takes fd 1

// Writes `text` to the process's standard error as one piece: every caller
// goes through one lock, so lines written from several threads never
// interleave. A failed write is dropped (there is nowhere left to report it).
void write_standard_error(std::string_view text);

// Whether a character device (/dev/null, /dev/zero) opens as a file: only for
// a reader that bounds what it takes, since a device may never end.
enum class CharacterDevices { Refused, Read };

// Opens a regular file for reading, links followed; not inherited by
// children. Fails with the system's message, or with kNotARegularFile for
// anything else (a FIFO, a socket, a folder, a device unless `devices` reads
// them), without waiting on it: a FIFO would block the open until a writer
// comes.
Result<ReadStream> open_file_for_reading(const std::filesystem::path& path,
                                         CharacterDevices devices = CharacterDevices::Refused);
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// Waits until `stream` can be read without blocking (bytes, or its end) or
// `wake` can, or `until` passes; answers whether `stream` can. A thread that
// waits so for its stream is woken by another one writing to `wake`'s pipe.
Result<bool> wait_readable_or_woken(const ReadStream& stream, const ReadStream& wake,
                                    const Deadline& until = {});

struct PipePair {
  ReadStream read;
  WriteStream write;
};
// The write end takes bounded writes (WriteStream::write_all).
Result<PipePair> make_pipe();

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

bool is_timeout(const Error& error);
Error timeout_error();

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

// Reads two streams to their end together, appending the bytes of each to its
// string as they come, so that neither writer blocks on a full pipe. True
// once both have ended; false when the deadline passed first (what arrived
// until then is kept). The deadline holds however fast the writers write,
// and a stream that brings more than `max_bytes` fails the read: a writer
// that never stops must not grow this process until memory runs out.
Result<bool> read_to_end_together(ReadStream& first, ReadStream& second, std::string& first_bytes,
                                  std::string& second_bytes, const Deadline& deadline = {},
                                  std::size_t max_bytes = kMaxLineBytes);

}  // namespace zur::platform
