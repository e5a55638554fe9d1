// PATH splitting (both operating systems' rules) and the PATH lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/path_search.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zur::platform {
namespace {

using test::TempDir;

// One PATH value with its expected parts under the Windows rule and under the POSIX rule.
struct SplitCase {
  std::string value;
  std::vector<std::string> windows;
  std::vector<std::string> posix;
};

TEST(PathSearchTest, SplitTable) {
  // An empty value splits into one empty part, not into none. The Windows rule splits on ";" and
  // drops quotes, even quotes inside a part as in "som"e;di"r". The POSIX rule splits only on ":",
  // so "C:\bin;D:\tools" breaks at the drive colons into three parts.
  const std::vector<SplitCase> cases = {
      {"", {""}, {""}},
      {"a", {"a"}, {"a"}},
      {R"(C:\bin;D:\tools)", {R"(C:\bin)", R"(D:\tools)"}, {"C", R"(\bin;D)", R"(\tools)"}},
      {"/usr/bin:/bin", {"/usr/bin:/bin"}, {"/usr/bin", "/bin"}},
      // Empty parts are empty folders, at either end and in the middle.
      {"a;;b", {"a", "", "b"}, {"a;;b"}},
      {";a;", {"", "a", ""}, {";a;"}},
      {"a::b:", {"a::b:"}, {"a", "", "b", ""}},
      // A quoted ";" does not split on Windows; the quotes go.
      {R"(C:\x;"C:\some;dir";C:\y)",
       {R"(C:\x)", R"(C:\some;dir)", R"(C:\y)"},
       {"C", R"(\x;"C)", R"(\some;dir";C)", R"(\y)"}},
      {R"(C:\som"e;di"r;C:\bar)", {R"(C:\some;dir)", R"(C:\bar)"}, {"C", R"(\som"e;di"r;C)", R"(\bar)"}},
      {R"("")", {""}, {R"("")"}},
      // An unclosed quote runs to the end.
      {R"(a;"b;c)", {"a", "b;c"}, {R"(a;"b;c)"}},
      // POSIX keeps quotes as ordinary characters.
      {R"("/a:b":/c)", {R"(/a:b:/c)"}, {R"("/a)", R"(b")", "/c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_path_list(c.value, kWindowsPathRule), c.windows) << c.value;
    EXPECT_EQ(split_path_list(c.value, kPosixPathRule), c.posix) << c.value;
  }
  // On this platform the native rule is the POSIX one.
  EXPECT_EQ(native_path_rule().separator, ':');
  EXPECT_FALSE(native_path_rule().quotes);
}

// Saves the working folder before each test and restores it after, so a test's chdir into a
// temporary folder does not carry over into the next test.
class PathEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    // getcwd returns null if the path does not fit the 4096-byte buffer.
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    cwd_ = buf;
  }
  void TearDown() override { ASSERT_EQ(::chdir(cwd_.c_str()), 0); }
  void set_path(const std::optional<std::string>& value) { env_.set("PATH", value); }

  test::ScopedEnv env_;
  std::string cwd_;
};

TEST_F(PathEnvTest, FirstFolderWithTheNameWins) {
  TempDir dir;
  dir.write("one/other", "");
  dir.write("two/tool", "");
  dir.write("three/tool", "");
  set_path((dir / "one").string() + ":" + (dir / "two").string() + ":" + (dir / "three").string());
  // "tool" is in both two and three, and two comes first on PATH. "one" has no "tool", so it is
  // passed over.
  EXPECT_EQ(search_path({"tool"}), (dir / "two" / "tool").string());
  EXPECT_EQ(search_path({"other"}), (dir / "one" / "other").string());
  EXPECT_EQ(search_path({"absent"}), std::nullopt);
  // Name first: every folder is searched for one name before the next.
  EXPECT_EQ(search_path({"absent", "tool", "other"}), (dir / "two" / "tool").string());
  // With no names to look for there is nothing to find.
  EXPECT_EQ(search_path({}), std::nullopt);
  // path_folders gives the split PATH parts in their order.
  EXPECT_EQ(path_folders(), (std::vector<std::string>{(dir / "one").string(), (dir / "two").string(),
                                                      (dir / "three").string()}));
}

TEST_F(PathEnvTest, AFolderOrALinkedFileCountsButADanglingLinkDoesNot) {
  TempDir dir;
  // "tool" here is a folder, and search_path still accepts it as found.
  std::filesystem::create_directories(dir / "a" / "tool");
  const auto target = dir.write("target", "");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_symlink(target, dir / "b" / "linked");
  std::filesystem::create_symlink(dir / "nowhere", dir / "b" / "dangling");
  set_path((dir / "a").string() + ":" + (dir / "b").string());
  EXPECT_EQ(search_path({"tool"}), (dir / "a" / "tool").string());
  // A link to an existing file is found and reported under the link's own path, not the target's.
  EXPECT_EQ(search_path({"linked"}), (dir / "b" / "linked").string());
  EXPECT_EQ(search_path({"dangling"}), std::nullopt);
}

TEST_F(PathEnvTest, EmptyPartLooksInTheWorkingFolder) {
  TempDir dir;
  dir.write("here-only", "");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The empty part between "::" means the working folder. A match there comes back as the bare
  // relative name, not joined with the folder.
  set_path("/nonexistent-zur-folder::/another-missing");
  EXPECT_EQ(search_path({"here-only"}), "here-only");
  // Without an empty part, the working folder is not searched.
  set_path("/nonexistent-zur-folder");
  EXPECT_EQ(search_path({"here-only"}), std::nullopt);
}

TEST_F(PathEnvTest, UnsetOrNonUnicodePathFindsNothing) {
  TempDir dir;
  dir.write("tool", "");
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // An unset PATH yields no folders at all, not a default that includes the working folder.
  set_path(std::nullopt);
  EXPECT_EQ(path_folders(), std::nullopt);
  EXPECT_EQ(search_path({"tool"}), std::nullopt);
  // One invalid UTF-8 byte rejects the whole value, even though its empty first part would point
  // at the working folder where "tool" exists.
  set_path(std::string(":/bad\xff"));
  EXPECT_EQ(path_folders(), std::nullopt);
  EXPECT_EQ(search_path({"tool"}), std::nullopt);
}

TEST_F(PathEnvTest, FoundPathIsLossyText) {
  TempDir dir;
  const std::string odd = (dir / std::string("bad\xff"
                                             "dir"))
                              .string();
  std::filesystem::create_directories(odd);
  dir.write(std::string("bad\xff"
                        "dir/tool"),
            "");
  // PATH itself must be valid Unicode, so the odd folder is reached through
  // the working folder: the found text is what the name gives.
  ASSERT_EQ(::chdir(odd.c_str()), 0);
  // An empty PATH splits into one empty part, which means the working folder.
  set_path("");
  EXPECT_EQ(search_path({"tool"}), "tool");
  set_path(dir.path().string());
  // The folder's name holds 0xff, so the returned text carries U+FFFD in its place.
  EXPECT_EQ(search_path({std::string("bad\xff"
                                    "dir")}),
            (dir.path() / "bad\ufffddir").string());
}

}  // namespace
}  // namespace zur::platform
