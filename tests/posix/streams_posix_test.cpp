// Owned streams over pipes and the buffered reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "platform/buffered_reader.h"
#include "platform/pipe.h"
#include "platform/streams.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void.
PipePair pipe_or_die() {
  auto p = make_pipe();
  EXPECT_TRUE(p) << p.error().message();
  return std::move(*p);
}

// F_GETFD fails with -1 on a descriptor that is not open.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(StreamsTest, PipeCarriesBytesAndIsCloseOnExec) {
  auto p = pipe_or_die();
  // Both ends are close-on-exec, so a started program does not inherit them.
  EXPECT_TRUE(::fcntl(p.read.native(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(p.write.native(), F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(p.write.write_all("hello"));
  ASSERT_TRUE(p.write.flush());
  std::array<char, 16> buf{};
  auto n = p.read.read_some(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf.data(), *n), "hello");
  // Once the only writer is closed, read_some returns 0, the end of input.
  p.write.close();
  EXPECT_FALSE(p.write.valid());
  n = p.read.read_some(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0U);
}

TEST(StreamsTest, OwnersCloseTheirDescriptorOnceAndMoveIt) {
  int read_fd = -1;
  int write_fd = -1;
  {
    auto p = pipe_or_die();
    read_fd = p.read.native();
    write_fd = p.write.native();
    // The descriptor number moves unchanged and the source becomes invalid. Both descriptors stay
    // open until the new owners leave the scope.
    ReadStream moved(std::move(p.read));
    EXPECT_FALSE(p.read.valid());
    EXPECT_EQ(moved.native(), read_fd);
    WriteStream target;
    target = std::move(p.write);
    EXPECT_FALSE(p.write.valid());
    EXPECT_TRUE(fd_open(read_fd));
    EXPECT_TRUE(fd_open(write_fd));
  }
  // Only the new owners closed the descriptors, and the moved-from streams held nothing to close.
  EXPECT_FALSE(fd_open(read_fd));
  EXPECT_FALSE(fd_open(write_fd));
}

TEST(StreamsTest, WritingToAClosedPipeIsAnErrorNotASignal) {
  auto p = pipe_or_die();
  // With the reader gone, the write fails with EPIPE (32) as an error value instead of ending the
  // process by SIGPIPE.
  p.read.close();
  auto written = p.write.write_all("nobody reads this");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "Broken pipe (os error 32)");
}

TEST(StreamsTest, WriteErrorsCarryTheSystemMessage) {
  // Every write to /dev/full fails with ENOSPC.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  WriteStream full(fd);
  auto written = full.write_all("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "No space left on device (os error 28)");
  EXPECT_TRUE(full.write_all(""));  // nothing to write: no system call, no error
}

TEST(StreamsTest, WriteAllWritesMoreThanThePipeHolds) {
  auto p = pipe_or_die();
  // At 1 MiB the data exceeds a pipe's default buffer, so write_all has to keep writing while the
  // reader thread drains the pipe.
  const std::string big(1 << 20, 'z');
  std::string got;
  std::thread reader([&] {
    std::array<char, 65536> buf{};
    for (;;) {
      auto n = p.read.read_some(buf);
      // Zero arrives only after the writer closes, which is why close comes before join.
      if (!n || *n == 0) break;
      got.append(buf.data(), *n);
    }
  });
  EXPECT_TRUE(p.write.write_all(big));
  p.write.close();
  reader.join();
  EXPECT_EQ(got, big);
}

TEST(StreamsTest, WaitReadableTable) {
  auto p = pipe_or_die();
  // The result is false when the deadline passes with nothing to read.
  auto r = p.read.wait_readable(deadline_after(30ms));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // nothing came: the deadline passed
  r = p.read.wait_readable(Clock::now() - 1s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // already passed: a look, no wait
  ASSERT_TRUE(p.write.write_all("x"));
  // A default deadline waits without limit. It returns true as soon as the byte is there.
  r = p.read.wait_readable({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  std::array<char, 4> buf{};
  ASSERT_TRUE(p.read.read_some(buf));
  p.write.close();
  r = p.read.wait_readable(deadline_after(5s));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);  // the end of input counts as readable
}

TEST(StreamsTest, WaitReadableWakesWhenDataArrives) {
  auto p = pipe_or_die();
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    (void)p.write.write_all("late");
  });
  auto r = p.read.wait_readable({});
  writer.join();
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
}

TEST(BufferedReaderTest, BytesExactAndEnd) {
  auto p = pipe_or_die();
  ASSERT_TRUE(p.write.write_all("abcdefghij"));
  p.write.close();
  // With a 4-byte buffer, reading 'a' pulls "abcd" in and leaves "bcd" buffered.
  BufferedReader reader(std::move(p.read), 4);
  auto b = reader.read_byte();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, 'a');
  EXPECT_TRUE(reader.has_buffered());
  std::string out(5, '\0');
  // Three bytes come from the buffer and the rest from further reads of the pipe.
  auto n = reader.read_exact(out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5U);
  EXPECT_EQ(out, "bcdef");
  std::string rest(10, '\0');
  // Asking for 10 bytes with only "ghij" left returns the count 4, not an error. The remaining
  // bytes of rest stay '\0'.
  n = reader.read_exact(rest);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4U);  // end of input came first
  EXPECT_EQ(rest.substr(0, 4), "ghij");
  // At the end of input a byte read succeeds with an empty value.
  b = reader.read_byte();
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);
}

TEST(BufferedReaderTest, ReadExactLargerThanTheBuffer) {
  auto p = pipe_or_die();
  std::string data;
  for (int i = 0; i < 50000; ++i) data += static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    (void)p.write.write_all(data);
    p.write.close();
  });
  // A 100-byte buffer against a 49997-byte read_exact forces many refills. The repeating alphabet
  // would show any chunk that lands in the wrong place.
  BufferedReader reader(std::move(p.read), 100);
  std::string head(3, '\0');
  ASSERT_TRUE(reader.read_exact(head));
  std::string body(data.size() - 3, '\0');
  auto n = reader.read_exact(body);
  writer.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, body.size());
  EXPECT_EQ(head + body, data);
}

TEST(BufferedReaderTest, UntilNewlineKeepsPartialBytesAcrossATimeout) {
  auto p = pipe_or_die();
  BufferedReader reader(std::move(p.read));
  ASSERT_TRUE(p.write.write_all("first\nsec"));
  std::string line;
  // The line comes back with its newline kept.
  auto r = reader.read_until_newline(line, deadline_after(1s));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(line, "first\n");
  line.clear();
  // A timeout is an error, yet the bytes read so far stay in line. The caller must not clear line
  // before retrying.
  r = reader.read_until_newline(line, deadline_after(30ms));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_timeout(r.error()));
  EXPECT_EQ(line, "sec");
  ASSERT_TRUE(p.write.write_all("ond\ntail"));
  p.write.close();
  // Reading on into the same string joins "sec" with "ond\n".
  r = reader.read_until_newline(line, deadline_after(1s));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(line, "second\n");
  line.clear();
  // Called with no deadline. After the close it returns false, with the final unterminated bytes
  // appended to line.
  r = reader.read_until_newline(line);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);  // end of input, with the last partial line appended
  EXPECT_EQ(line, "tail");
}

}  // namespace
}  // namespace zur::platform
