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
#include "platform/file_streams.h"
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

// A transcript below a folder deeper than MAX_PATH: listed, looked at and
// read by its plain path, whether or not the machine enables long paths.
TEST(WindowsFilesystem, PathsOverTheClassicLimitWork) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= std::wstring(60, L'd');
  const fs::path file = deep / L"session.jsonl";
  const fs::path writable = test::long_path_for_writing(file);
  fs::create_directories(writable.parent_path());
  { std::ofstream(writable, std::ios::binary) << "{\"a\":1}\n"; }
  ASSERT_GT(file.native().size(), 300U);

  auto entries = list_directory(deep);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 1U);
  EXPECT_EQ((*entries)[0].path, file);
  EXPECT_TRUE(platform::is_regular_file(file));
  EXPECT_TRUE(platform::is_directory(deep));
  EXPECT_NE(modified_or_epoch(file), FileTime{});
  auto stream = open_file_for_reading(file);
  ASSERT_TRUE(stream) << stream.error().message();
  char buffer[64];
  auto n = stream->read_some(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "{\"a\":1}\n");
  stream->close();  // a folder cannot go while a file in it is open
  if (!test::under_wine()) {
    // Wine's GetFinalPathNameByHandleW cannot give a path this long.
    auto canonical_file = platform::canonical(file);
    ASSERT_TRUE(canonical_file) << canonical_file.error().message();
    EXPECT_TRUE(path_text(*canonical_file).ends_with("session.jsonl"));
  }
  // One by one from the deepest: remove_all cannot walk names this long.
  for (fs::path gone = file; gone != dir.path(); gone = gone.parent_path()) {
    fs::remove(test::long_path_for_writing(gone));
  }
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

// Windows opens "tool.cmd." and "tool.cmd " as tool.cmd and runs it
// through cmd.exe, so the arguments need cmd.exe's quoting all the same.
TEST_F(WindowsBatch, ANameEndingInDotsOrBlanksIsStillABatchFile) {
  const std::vector<std::string> args = {"a&b", "x | y", "q\" & echo z > zz", "(p)"};
  for (const std::string tail : {".", " ", ". .."}) {
    StartOptions options = batch(args);
    options.program += tail;
    std::filesystem::remove(record_);
    auto run = test::run_program(options);
    ASSERT_TRUE(run) << '[' << tail << ']';
    EXPECT_EQ(run->exit_code, 0U) << '[' << tail << "] " << run->err;
    const auto lines = json_lines(record_);
    ASSERT_EQ(lines.size(), 1U) << '[' << tail << ']';
    EXPECT_EQ(lines[0]["args"].get<std::vector<std::string>>(), args) << '[' << tail << ']';
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zz"));
}

// cmd.exe would look for a bare name in the working folder before PATH.
TEST_F(WindowsBatch, ABareNameIsTheOneOnPathNotOneInTheWorkingFolder) {
  StartOptions options = batch({"x"});
  const auto planted = dir_ / "work";
  const auto planted_record = dir_ / "planted.jsonl";
  std::filesystem::create_directories(planted);
  std::ofstream(planted / "tool.cmd") << "@echo planted> \"" << planted_record.string() << "\"\r\n";
  options.env.emplace_back("PATH", test::path_list({(dir_ / "bin dir").string()}));
  options.program = "tool.cmd";
  options.cwd = planted.string();
  auto run = test::run_program(options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  EXPECT_EQ(json_lines(record_).size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(planted_record));

  options.program = "not-there.cmd";
  auto missing = Child::start(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), test::missing_file_message());
}

// Under Wine an over-long line makes cmd.exe exit 0 having run nothing; on
// Windows it says "The command line is too long." Either way the start
// must fail before anything runs.
TEST_F(WindowsBatch, ACommandLineOverTheLimitFailsBeforeAnythingRuns) {
  const std::vector<StartOptions> too_long = {
      batch({std::string(8200, 'x')}),
      batch({std::string(1100, '%')}),  // 1,100 characters, 8,800 once quoted
      agent(json::array({{{"record_args", record_.string()}}}), {std::string(33000, 'x')}),
  };
  for (const StartOptions& options : too_long) {
    auto child = Child::start(options);
    ASSERT_FALSE(child) << options.program;
    EXPECT_TRUE(child.error().message().starts_with("the command line is too long"))
        << child.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(record_));
}

// cmd.exe cannot enter a UNC folder (nor the \\?\ form of any folder): it
// runs the script in the Windows folder instead. That fails the start,
// unless the command tells the program its folder itself.
TEST_F(WindowsBatch, AFolderCmdCannotEnterFailsTheStartUnlessTheArgumentsNameIt) {
  const std::string extended = "\\\\?\\" + dir_.path().string();
  for (const std::string& folder : {std::string(R"(\\server\share\work)"), extended}) {
    StartOptions options = batch({"x"});
    options.cwd = folder;
    auto child = Child::start(options);
    ASSERT_FALSE(child) << folder;
    EXPECT_EQ(child.error().message(), "cmd.exe cannot run a batch file in the folder " + folder);
  }
  EXPECT_FALSE(std::filesystem::exists(record_));

  StartOptions named = batch({"--cd", extended});
  named.cwd = extended;
  named.needs_cwd = false;
  auto run = test::run_program(named);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  EXPECT_EQ(json_lines(record_).size(), 1U);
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
  ASSERT_TRUE(child) << child.error().message();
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
