// This process's standard output on POSIX: a pipe there gets a larger buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/standard_streams.h"

namespace zur::platform {
namespace {

// What an unprivileged process may ask a pipe's buffer to grow to.
long pipe_max_size() {
  std::ifstream in("/proc/sys/fs/pipe-max-size");
  long bytes = 0;
  in >> bytes;
  return bytes;
}

TEST(StandardOutput, APipeThereHoldsAMegabyteAndStillCarriesTheBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(1);
  ASSERT_GE(saved, 0);
  // Nothing of the test's own may be written while fd 1 is the pipe: the
  // findings are looked at once it is back.
  ASSERT_EQ(::dup2(fds[1], 1), 1);
  ::close(fds[1]);
  long size = 0;
  bool written = false;
  {
    WriteStream out = standard_output();
    size = ::fcntl(1, F_GETPIPE_SZ);
    written = out.write_all("through").has_value();
  }  // closes fd 1, the pipe's last writer
  ::dup2(saved, 1);
  ::close(saved);
  char got[16] = {};
  const ssize_t n = ::read(fds[0], got, sizeof got);
  ::close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "through");
  EXPECT_GE(size, std::min(pipe_max_size(), 1L << 20));
  EXPECT_GT(size, 65536);
}

}  // namespace
}  // namespace zur::platform
