// Session files, the POSIX side: special files (FIFOs, devices) that a
// session listing may meet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sessions/session_files.h"
#include "support/temp_dir.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;

TEST(SessionLineReader, RefusesWhatIsNoRegularFileWithoutWaitingOnIt) {
  // A FIFO would block the open until a writer came, /dev/zero would never
  // end and fill memory with one endless line.
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.jsonl");
  for (const char* name : {"fifo.jsonl", "zero.jsonl"}) {
    const auto reader = SessionLineReader::open(dir / name);
    ASSERT_FALSE(reader.has_value()) << name;
    EXPECT_EQ(reader.error().message(), "not a regular file") << name;
  }
}

}  // namespace
}  // namespace zur::sessions
