// The Windows rules of the platform layer: the wide environment, known
// folders, wide paths with the \\?\ canonical form, CreateProcessW with a
// handle list, batch files through cmd.exe, and start failures.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/process_fixture.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zur::platform {
namespace {

using nlohmann::json;
using test::json_lines;
using test::ProcessTest;
using test::TempDir;

TEST(WindowsEnvironment, UnpairedSurrogateIsNotUnicode) {
  test::ScopedEnv env;
  env.set("ZUR_W_SET", "caf\u00e9 \u4e16\U0001F600");
  env.set("ZUR_W_EMPTY", "");
  env.set("ZUR_W_BAD", std::string("a\xff"));  // reaches the system as a lone surrogate
  env.set("ZUR_W_UNSET", std::nullopt);
  EXPECT_EQ(env_text("ZUR_W_SET"), "caf\u00e9 \u4e16\U0001F600");
  EXPECT_EQ(read_env("ZUR_W_EMPTY").state, EnvValue::State::Set);
  EXPECT_EQ(read_env("ZUR_W_BAD").state, EnvValue::State::NotUnicode);
  EXPECT_EQ(read_env("ZUR_W_UNSET").state, EnvValue::State::Unset);
  EXPECT_EQ(read_env("zur_w_set").state, EnvValue::State::Set);  // names ignore case on Windows
}

TEST(WindowsKnownFolders, ComeFromTheShellNotFromVariables) {
  const auto profile = profile_folder();
  const auto roaming = roaming_app_data_folder();
  ASSERT_TRUE(profile && roaming);
  test::ScopedEnv env;
  env.set("USERPROFILE", "C:\\somewhere-else");
  env.set("HOME", "C:\\somewhere-else");
  env.set("APPDATA", "C:\\somewhere-else");
  EXPECT_EQ(profile_folder(), profile);
  EXPECT_EQ(roaming_app_data_folder(), roaming);
  EXPECT_TRUE(profile->is_absolute());
  if (test::under_wine()) {
    // Wine names the profile after USER, which the test runner sets per test.
    EXPECT_EQ(path_text(profile->filename()), test::get_env_var("USER").value_or(""));
    EXPECT_EQ(*roaming, *profile / "AppData" / "Roaming");
  }
}

TEST(WindowsFilesystem, WidePathsAndTheExtendedCanonicalForm) {
  TempDir dir;
  const std::string name = "\u4e16\u754c \u00e9.jsonl";
  const fs::path file = dir / path_from_text(name);
  { std::ofstream(file) << "x"; }
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1U);
  EXPECT_EQ(path_text((*entries)[0].path.filename()), name);
  EXPECT_EQ((*entries)[0].kind, DirEntry::Kind::File);
  EXPECT_TRUE(platform::is_regular_file(file));
  EXPECT_FALSE(platform::is_directory(file));
  EXPECT_TRUE(platform::is_directory(dir.path()));

  auto canonical_file = platform::canonical(file);
  ASSERT_TRUE(canonical_file) << canonical_file.error().message();
  const std::string text = path_text(*canonical_file);
  EXPECT_TRUE(text.starts_with("\\\\?\\")) << text;
  EXPECT_TRUE(text.ends_with(name)) << text;
  EXPECT_TRUE(platform::exists(*canonical_file));

  auto missing = platform::canonical(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), test::missing_file_message());
  EXPECT_FALSE(list_directory(dir / "missing"));
}

// A batch file that hands its arguments to the fake agent, which records them.
class WindowsBatch : public ProcessTest {
 protected:
  StartOptions batch(std::vector<std::string> args) {
    const auto script = test::write_fake_script(
        dir_ / "script.json", {{"steps", json::array({{{"record_args", record_.string()}}})}});
    return {.program = test::install_fake_agent(dir_ / "bin dir", "tool.cmd").string(),
            .args = std::move(args),
            .env = {test::fake_script_env(script)}};
  }
  std::filesystem::path record_ = dir_ / "args.jsonl";
};

TEST_F(WindowsBatch, EveryArgumentArrivesLiterally) {
  std::vector<std::string> args = {"plain",    "with space", "a&b|c<d>e^f", "(paren)", "!bang!",
                                   "\u4e16",   "",           "tab\there",   "x\\",     "quote\"inside",
                                   "\"whole\""};
  if (!test::under_wine()) {
    // Wine's cmd expands "%" a second time when it runs the script, so these
    // cannot pass there; Windows hands them over unchanged.
    args.insert(args.end(), {"100%", "%PATH%", "%%", "%~1"});
  }
  auto run = test::run_program(batch(args));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  const auto lines = json_lines(record_);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["args"].get<std::vector<std::string>>(), args);
}

TEST_F(WindowsBatch, ALineBreakInAnArgumentFailsTheStart) {
  for (const std::string bad : {"a\nb", "a\rb", "\r\n"}) {
    auto child = Child::start(batch({"ok", bad}));
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message(), "batch file arguments are invalid");
  }
  EXPECT_FALSE(std::filesystem::exists(record_));  // nothing ran
}

TEST_F(ProcessTest, WindowsStartFailuresCarryTheSystemMessage) {
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    StartOptions options;
    DWORD code;
  };
  const std::vector<Case> cases = {
      {{.program = (dir_ / "missing.exe").string()}, ERROR_FILE_NOT_FOUND},
      {{.program = "zur-surely-not-on-path", .env = {{"PATH", dir_.path().string()}}}, ERROR_FILE_NOT_FOUND},
      // Windows says "access denied", Wine "invalid handle": the start fails either way.
      {{.program = (dir_ / "folder").string()}, 0},
      {{.program = ""}, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    auto child = Child::start(c.options);
    ASSERT_FALSE(child) << c.options.program;
    const std::string code = c.code != 0 ? std::to_string(c.code) + ")" : ")";
    EXPECT_TRUE(child.error().message().find("(os error ") != std::string::npos &&
                child.error().message().ends_with(code))
        << c.options.program << ": " << child.error().message();
  }
}

TEST_F(ProcessTest, WindowsBareNameIsSearchedInTheChildsPathWithExe) {
  const auto bin = dir_ / "bin";
  test::install_fake_agent(bin, "zur-fake-tool.exe");
  const auto record = dir_ / "args.jsonl";
  auto options = agent(json::array({{{"record_args", record.string()}}}), {"x"});
  options.program = "zur-fake-tool";
  options.env.emplace_back("PATH",
                           test::path_list({(dir_ / "nowhere").string(), "\"" + bin.string() + "\""}));
  auto run = test::run_program(options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  EXPECT_EQ(json_lines(record).size(), 1U);
}

// A handle that is inheritable but not in the child's handle list stays
// with this process: the pipe ends as soon as this process closes its end.
TEST_F(ProcessTest, WindowsOnlyListedHandlesAreInherited) {
  SECURITY_ATTRIBUTES sa{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &sa, 0));
  auto child = Child::start(agent(json::array({{{"hang", true}}})));
  ASSERT_TRUE(child);
  ::CloseHandle(write_end);
  char byte = 0;
  DWORD n = 0;
  EXPECT_FALSE(::ReadFile(read_end, &byte, 1, &n, nullptr));  // at once: no other writer exists
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(read_end);
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
}

}  // namespace
}  // namespace zur::platform
