// Session files, the POSIX side: special files (FIFOs, devices) that a
// session listing may meet, and times that only utimensat can set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sessions/session_files.h"
#include "support/temp_dir.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;

TEST(SessionLineReader, RefusesAFifoOrASocketWithoutWaitingOnThem) {
  // A FIFO would block the open until a writer came, a socket cannot be
  // opened at all.
  test::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  const auto fifo = SessionLineReader::open(dir / "fifo.jsonl");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().message(), "not a regular file");

  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket.jsonl").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(SessionLineReader::open(dir / "socket.jsonl").has_value());
  close(listening);
}

TEST(SessionLineReader, ReadsACharacterDeviceAsAFileWithItsLinesBounded) {
  // /dev/null is an empty file; /dev/zero one endless line, which ends in
  // the line-length error as any over-long line does.
  test::TempDir dir;
  fs::create_symlink("/dev/null", dir / "null.jsonl");
  fs::create_symlink("/dev/zero", dir / "zero.jsonl");
  auto null = SessionLineReader::open(dir / "null.jsonl");
  ASSERT_TRUE(null.has_value()) << null.error().message();
  const auto none = null->next();
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  auto zero = SessionLineReader::open(dir / "zero.jsonl", 1 << 20);
  ASSERT_TRUE(zero.has_value()) << zero.error().message();
  const auto endless = zero->next();
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(), "line longer than 1048576 bytes");
}

TEST(NewestFirst, AFileDatedPastTheYear2262IsTheNewest) {
  // utimensat, since the standard library's file clock ends in 2262 too.
  test::TempDir dir;
  const auto dated = [&](const char* name, std::int64_t seconds) {
    const fs::path file = dir.write(name, "{}\n");
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << name;
    return file;
  };
  const fs::path year_2400 = dated("2400.jsonl", 13569465600);
  const fs::path now = dated("now.jsonl", 1765000000);
  const fs::path year_1960 = dated("1960.jsonl", -315619200);
  EXPECT_EQ(newest_first({now, year_2400, year_1960}), (std::vector<fs::path>{year_2400, now, year_1960}));

  std::optional<NewestFile> best;
  ASSERT_TRUE(find_newest_named_file(dir.path(), "2400.jsonl", best));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->modified, (platform::FileTime{.seconds = 13569465600}));
}

}  // namespace
}  // namespace zur::sessions
