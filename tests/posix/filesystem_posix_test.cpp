// File-system queries on a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/file_streams.h"
#include "support/temp_dir.h"

namespace zur::platform {
namespace {

using test::TempDir;

// The names in the order readdir gives them, read independently.
std::vector<std::string> readdir_names(const fs::path& folder) {
  // Collects the entry names with a separate opendir/readdir pass and drops "." and "..", giving a
  // reference order that does not depend on list_directory.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

TEST(FilesystemTest, ListsEntriesInSystemOrderWithTheirOwnKinds) {
  TempDir dir;
  // Twenty files plus "sub", the link and the FIFO make 23 entries. With this many names, a
  // listing that sorted them would probably not match readdir's order.
  for (int i = 0; i < 20; ++i) dir.write("file" + std::to_string(i) + ".jsonl", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "sub", dir / "link-to-sub");
  // A FIFO is neither a file, a folder nor a link, so it is the entry that must come back as
  // Other.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    // Each entry carries the listed folder joined with its name, not the bare name.
    EXPECT_EQ(e.path.parent_path(), dir.path());
    names.push_back(e.path.filename().string());
    const std::string name = names.back();
    if (name == "sub") {
      EXPECT_EQ(e.kind, DirEntry::Kind::Directory);
    } else if (name == "link-to-sub") {
      EXPECT_EQ(e.kind, DirEntry::Kind::Symlink);  // not followed
    } else if (name == "fifo") {
      EXPECT_EQ(e.kind, DirEntry::Kind::Other);
    } else {
      EXPECT_EQ(e.kind, DirEntry::Kind::File) << name;
    }
  }
  // list_directory must hand the entries back in readdir's own order, not sorted.
  EXPECT_EQ(names, readdir_names(dir.path()));
  EXPECT_EQ(names.size(), 23U);
}

TEST(FilesystemTest, EmptyFolderListsNothing) {
  TempDir dir;
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST(FilesystemTest, ListingFailuresCarryTheSystemMessage) {
  TempDir dir;
  const auto file = dir.write("plain", "x");
  auto missing = list_directory(dir / "missing");
  ASSERT_FALSE(missing);
  // Errors read as the system's errno text followed by "(os error N)". Here that is ENOENT (2),
  // and ENOTDIR (20) for the plain file.
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  auto not_folder = list_directory(file);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().message(), "Not a directory (os error 20)");
}

TEST(FilesystemTest, ExistenceFollowsLinks) {
  TempDir dir;
  const auto file = dir.write("f", "x");
  fs::create_directory(dir / "d");
  fs::create_symlink(file, dir / "link-file");
  fs::create_symlink(dir / "d", dir / "link-dir");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  // The expected answer of each of the three queries for one name.
  struct Case {
    const char* name;
    bool exists;
    bool directory;
    bool regular;
  };
  const Case cases[] = {
      {"f", true, false, true},        {"d", true, true, false},          {"link-file", true, false, true},
      {"link-dir", true, true, false}, {"dangling", false, false, false}, {"missing", false, false, false},
  };
  for (const auto& c : cases) {
    // All three queries follow links. "link-file" therefore counts as a regular file, and
    // "dangling" reports false everywhere because its target is missing.
    EXPECT_EQ(platform::exists(dir / c.name), c.exists) << c.name;
    EXPECT_EQ(platform::is_directory(dir / c.name), c.directory) << c.name;
    EXPECT_EQ(platform::is_regular_file(dir / c.name), c.regular) << c.name;
  }
}

TEST(FilesystemTest, ModifiedTimeFollowsLinksWithEpochFallback) {
  TempDir dir;
  const auto file = dir.write("f", "x");
  // 2021-01-02 03:04:05.5 UTC
  const timespec times[2] = {{1609556645, 500000000}, {1609556645, 500000000}};
  // Flags 0 make utimensat follow links. times[0] sets the access time and times[1] the
  // modification time, which is the one read back.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fs::create_symlink(file, dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  const FileTime expected{.seconds = 1609556645, .nanoseconds = 500000000};
  EXPECT_EQ(modified_or_epoch(file), expected);
  EXPECT_EQ(modified_or_epoch(dir / "link"), expected);
  // A dangling link and a missing path both fall back to FileTime{} instead of failing.
  EXPECT_EQ(modified_or_epoch(dir / "dangling"), FileTime{});
  EXPECT_EQ(modified_or_epoch(dir / "missing"), FileTime{});
}

TEST(FilesystemTest, ModifiedTimesBeyondANanosecondCountKeepTheirOrder) {
  // A clock set wrong or a restored backup: times past 2262, where a signed
  // 64-bit count of nanoseconds ends, and before 1970.
  TempDir dir;
  struct Case {
    const char* name;
    timespec time;
  };
  // The cases are in ascending time order so the results can be checked as sorted. 13569465600 s
  // times 10^9 is about 1.36e19 ns, past the signed 64-bit limit of about 9.22e18. -315619200 is
  // before 1970.
  const Case cases[] = {
      {"1960", {-315619200, 250000000}},
      {"now", {1765000000, 0}},
      {"2400", {13569465600, 0}},
      {"2400-and-a-bit", {13569465600, 1}},
  };
  std::vector<FileTime> read;
  for (const auto& c : cases) {
    const auto file = dir.write(c.name, "x");
    const timespec times[2] = {c.time, c.time};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << c.name;
    read.push_back(modified_or_epoch(file));
    // Seconds and nanoseconds are kept apart, so "2400-and-a-bit" reads back exactly 1 ns after
    // "2400".
    EXPECT_EQ(read.back(),
              (FileTime{.seconds = c.time.tv_sec, .nanoseconds = static_cast<std::uint32_t>(c.time.tv_nsec)}))
        << c.name;
  }
  // FileTime's ordering must place all four as the table does, including the single-nanosecond
  // step.
  EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
  // Negative seconds survive, so a 1960 time compares below FileTime{} instead of being clamped to
  // it.
  EXPECT_LT(read[0], FileTime{});
}

TEST(FilesystemTest, ACharacterDeviceOpensOnlyForAReaderThatAsksForIt) {
  // What reads a file whole, unbounded, must not meet /dev/zero.
  const auto refused = open_file_for_reading("/dev/null");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kNotARegularFile);
  // Only with CharacterDevices::Read is a character device accepted. Reading /dev/null then gives
  // 0 bytes, the end of input.
  auto opened = open_file_for_reading("/dev/null", CharacterDevices::Read);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  char buffer[16];
  EXPECT_EQ(opened->read_some(buffer), 0U);

  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Even with that option a FIFO is refused, and so is a directory.
  const auto fifo = open_file_for_reading(dir / "fifo", CharacterDevices::Read);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().message(), kNotARegularFile);
  EXPECT_FALSE(open_file_for_reading(dir.path(), CharacterDevices::Read).has_value());
}

TEST(FilesystemTest, CanonicalResolvesLinksAndDots) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  fs::create_symlink(dir / "a" / "b", dir / "link");
  // The temporary folder itself may sit behind a link.
  const fs::path real_root = fs::canonical(dir.path());

  auto through_link = platform::canonical(dir / "link");
  ASSERT_TRUE(through_link);
  EXPECT_EQ(*through_link, real_root / "a" / "b");
  // "b/.." returns to "a" and "." stays there, so the path resolves to a/b.
  auto dots = platform::canonical(dir / "a" / "b" / ".." / "." / "b");
  ASSERT_TRUE(dots);
  EXPECT_EQ(*dots, real_root / "a" / "b");
  EXPECT_TRUE(is_absolute(*dots));

  auto missing = platform::canonical(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(FilesystemTest, PathTextIsLossyUtf8) {
  EXPECT_EQ(path_text(fs::path("/tmp/\u00e9t\u00e9")), "/tmp/\u00e9t\u00e9");
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD in the text. The conversion cannot be
  // undone.
  EXPECT_EQ(path_text(fs::path(std::string("/tmp/a\xff"
                                           "b"))),
            "/tmp/a\ufffdb");
  // path_from_text keeps the UTF-8 bytes as the native path.
  EXPECT_EQ(path_from_text("/x/\u4e16").native(), "/x/\u4e16");
  EXPECT_FALSE(is_absolute(fs::path("relative/x")));
  EXPECT_TRUE(is_absolute(fs::path("/abs")));
}

}  // namespace
}  // namespace zur::platform
