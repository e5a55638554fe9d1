// A path that holds NUL names no file, on every system: no query or open
// takes it for the part before the NUL, which here always exists.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_streams.h"
#include "platform/filesystem.h"
#include "support/temp_dir.h"

namespace zur::platform {
namespace {

TEST(NulPaths, NameNoFile) {
  test::TempDir dir;
  const std::string file = path_text(dir.write("a.txt", "x"));
  const std::string folder = path_text(dir.path());
  const std::vector<std::string> paths = {
      file + std::string("\0/not/there", 11),
      file + std::string(1, '\0'),
      folder + std::string("\0", 1),
      folder + std::string("\0/a.txt", 7),
  };
  for (const std::string& text : paths) {
    const fs::path path = path_from_text(text);
    SCOPED_TRACE(path_text(path));
    EXPECT_FALSE(platform::exists(path));
    EXPECT_FALSE(platform::is_regular_file(path));
    EXPECT_FALSE(platform::is_directory(path));
    EXPECT_EQ(platform::modified_or_epoch(path), platform::FileTime{});
    EXPECT_FALSE(platform::canonical(path).has_value());
    EXPECT_FALSE(platform::open_file_for_reading(path).has_value());
    EXPECT_FALSE(platform::list_directory(path).has_value());
  }
  // The parts before the NUL are there.
  EXPECT_TRUE(platform::is_regular_file(path_from_text(file)));
  EXPECT_TRUE(platform::is_directory(path_from_text(folder)));
}

}  // namespace
}  // namespace zur::platform
