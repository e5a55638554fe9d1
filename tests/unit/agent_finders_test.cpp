// The agent program finders: override order, install candidates in their
// order below the profile (and LOCALAPPDATA for the Cursor agent), PATH names.
#include "adapters/agent_finders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/test_profile.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::TestProfile;

using Finder = std::function<std::optional<std::string>()>;

// Windows folder names, one segment each, as the installers lay them out.
fs::path below(const fs::path& base, const std::vector<std::string>& segments) {
  fs::path p = base;
  for (const auto& s : segments) p /= s;
  return p;
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class FinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TRAE_BIN", "TRAE_CN_BIN", "TRAE_WORK_CN_BIN", "TRAE_SOLO_CN_BIN",
                             "CLAUDE_CODE_BIN", "CLAUDE_BIN", "CURSOR_AGENT_BIN", "LOCALAPPDATA"}) {
      env_.set(name, std::nullopt);
    }
    env_.set(profile_.env().first, profile_.env().second);
    env_.set("PATH", text(dir_ / "empty-path"));
  }
  const fs::path& home() const { return profile_.path(); }
  // A path as the finders give it.
  static std::string text(const fs::path& path) { return platform::path_text(path); }

  TestProfile profile_;
  TempDir dir_;
  ScopedEnv env_;
};

struct CandidateOrder {
  std::string name;
  Finder finder;
  std::vector<std::vector<std::string>> candidates;  // below the profile, in order
};

// Every candidate present, then taken away one by one from the front: each
// time the next one in the list must be the answer.
TEST_F(FinderTest, InstallCandidatesAreTriedInTheirOrder) {
  const std::vector<CandidateOrder> cases = {
      {"trae",
       find_trae_executable,
       {{"AppData", "Local", "Programs", "Trae", "bin", "trae.cmd"},
        {"AppData", "Local", "Programs", "Trae", "Trae.exe"},
        {"AppData", "Local", "Programs", "trae", "bin", "trae.cmd"}}},
      {"trae cn",
       find_trae_cn_executable,
       {{"AppData", "Local", "Programs", "Trae CN", "bin", "trae-cn.cmd"},
        {"AppData", "Local", "Programs", "Trae CN", "Trae CN.exe"},
        {"AppData", "Local", "Programs", "TraeCN", "bin", "trae-cn.cmd"},
        {"AppData", "Local", "Programs", "Trae-CN", "bin", "trae-cn.cmd"}}},
      {"trae solo cn",
       find_trae_solo_cn_executable,
       {{"AppData", "Local", "Programs", "TRAE SOLO CN", "bin", "trae-solo-cn.cmd"},
        {"AppData", "Local", "Programs", "TRAE SOLO CN", "TRAE SOLO CN.exe"}}},
      {"claude",
       find_claude_executable,
       {{".local", "bin", "claude.exe"},
        {".local", "bin", "claude"},
        {"AppData", "Roaming", "npm", "claude.cmd"},
        {"AppData", "Roaming", "npm", "claude.exe"}}},
      {"cursor agent without LOCALAPPDATA",
       find_cursor_agent_executable,
       {{"AppData", "Roaming", "Cursor", "User", "globalStorage", "anysphere.cursor-agent-worker",
         "agent-cli", ".local", "share", "cursor-agent", "agent.cmd"},
        {"AppData", "Roaming", "Cursor", "User", "globalStorage", "anysphere.cursor-agent-worker",
         "agent-cli", ".local", "share", "cursor-agent", "cursor-agent.ps1"},
        {"AppData", "Roaming", "Cursor", "User", "globalStorage", "anysphere.cursor-agent-worker",
         "agent-cli", ".local", "share", "cursor-agent", "versions", "1.0", "agent.cmd"},
        {"AppData", "Roaming", "Cursor", "User", "globalStorage", "anysphere.cursor-agent-worker",
         "agent-cli", ".local", "share", "cursor-agent", "versions", "1.0", "cursor-agent.ps1"},
        {".local", "bin", "agent"},
        {".local", "bin", "agent.cmd"},
        {".cursor", "bin", "agent"},
        {".cursor", "bin", "agent.cmd"},
        {"AppData", "Local", "cursor-agent", "agent.cmd"},
        {"AppData", "Local", "cursor-agent", "agent.exe"},
        {"AppData", "Local", "Programs", "cursor", "resources", "app", "bin", "agent.exe"},
        {"AppData", "Local", "Programs", "cursor", "resources", "app", "bin", "agent.cmd"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> files;
    for (const auto& segments : c.candidates) files.push_back(below(home(), segments));
    for (const auto& f : files) touch(f);
    for (const auto& f : files) {
      // Where names ignore case ("Trae" and "trae" on Windows) a later
      // candidate may be one removed before it.
      if (!fs::exists(f)) continue;
      EXPECT_EQ(c.finder(), text(f));
      fs::remove(f);
    }
    EXPECT_EQ(c.finder(), std::nullopt);
  }
}

TEST_F(FinderTest, OverridesComeFirstAndAreYieldedAsWritten) {
  const fs::path installed = below(home(), {"AppData", "Local", "Programs", "Trae", "bin", "trae.cmd"});
  touch(installed);
  const fs::path own = dir_ / "own" / "trae";
  touch(own);
  // Not normalised: the extra "." stays.
  const std::string as_written = (dir_ / "own" / "." / "trae").string();
  env_.set("TRAE_BIN", as_written);
  EXPECT_EQ(find_trae_executable(), as_written);

  // A missing first override moves on to the second.
  const fs::path claude = dir_ / "claude-bin";
  touch(claude);
  env_.set("CLAUDE_CODE_BIN", (dir_ / "missing").string());
  env_.set("CLAUDE_BIN", claude.string());
  EXPECT_EQ(find_claude_executable(), claude.string());

  // A folder counts; a value in quotes names nothing; an empty value is passed over.
  env_.set("TRAE_WORK_CN_BIN", "\"" + own.string() + "\"");
  env_.set("TRAE_SOLO_CN_BIN", (dir_ / "own").string());
  EXPECT_EQ(find_trae_solo_cn_executable(), (dir_ / "own").string());
  env_.set("TRAE_SOLO_CN_BIN", "");
  EXPECT_EQ(find_trae_solo_cn_executable(), std::nullopt);
}

TEST_F(FinderTest, ADanglingLinkDoesNotCount) {
  if (auto reason = test::symlink_skip_reason()) GTEST_SKIP() << *reason;
  const fs::path first = below(home(), {".local", "bin", "claude.exe"});
  const fs::path second = below(home(), {".local", "bin", "claude"});
  fs::create_directories(first.parent_path());
  fs::create_symlink(dir_ / "nowhere", first);
  touch(second);
  EXPECT_EQ(find_claude_executable(), text(second));
}

TEST_F(FinderTest, PathIsSearchedNameFirst) {
  const fs::path a = dir_ / "a";
  const fs::path b = dir_ / "b";
  touch(a / "trae-cn.exe");
  touch(b / "trae-cn.cmd");
  env_.set("PATH", test::path_list({text(a), text(b)}));
  EXPECT_EQ(find_trae_cn_executable(), text(b / "trae-cn.cmd"));

  touch(a / "cursor-agent.cmd");
  touch(b / "agent");
  EXPECT_EQ(find_cursor_agent_executable(), text(b / "agent"));

  env_.set("PATH", std::nullopt);
  EXPECT_EQ(find_trae_cn_executable(), std::nullopt);
  EXPECT_EQ(find_cursor_agent_executable(), std::nullopt);
}

TEST_F(FinderTest, CursorLocalAppDataComesFirstAndVersionsFollowTheListing) {
  const fs::path local = dir_ / "local";
  env_.set("LOCALAPPDATA", local.string());
  const fs::path root = local / "cursor-agent";
  touch(root / "versions" / "2.0" / "agent.cmd");
  touch(root / "versions" / "10.0" / "agent.cmd");
  // A later candidate below the profile must not win over LOCALAPPDATA.
  touch(below(home(), {".local", "bin", "agent"}));

  auto listing = platform::list_directory(root / "versions");
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->size(), 2U);
  EXPECT_EQ(find_cursor_agent_executable(), (listing->front().path / "agent.cmd").string());

  touch(root / "agent.ps1");
  EXPECT_EQ(find_cursor_agent_executable(), (root / "agent.ps1").string());
  touch(root / "agent.cmd");
  EXPECT_EQ(find_cursor_agent_executable(), (root / "agent.cmd").string());

  // The override still goes before all of it.
  env_.set("CURSOR_AGENT_BIN", (root / "agent.ps1").string());
  EXPECT_EQ(find_cursor_agent_executable(), (root / "agent.ps1").string());
}

TEST_F(FinderTest, WithoutAProfileOnlyOverridesLocalAppDataAndPathRemain) {
  // An empty HOME names no folder; the password database is then asked, so
  // point the candidates somewhere that has none of them instead.
  env_.set("HOME", (dir_ / "no-such-home").string());
  const fs::path local = dir_ / "local";
  env_.set("LOCALAPPDATA", local.string());
  touch(local / "cursor-agent" / "cursor-agent.exe");
  EXPECT_EQ(find_cursor_agent_executable(), (local / "cursor-agent" / "cursor-agent.exe").string());
  EXPECT_EQ(find_claude_executable(), std::nullopt);
}

}  // namespace
}  // namespace zur::adapters
