// The Claude Code adapter: print mode, its failures, and the transcript watch.
#include "adapters/claude_code/claude_code_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/agent_finders.h"
#include "support/claude_transcript.h"
#include "support/fake_agent_setup.h"
#include "support/process_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_profile.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;
namespace claude = test::claude;
using test::Json;
using test::step;
using namespace std::chrono_literals;

const std::string kSession = "5f0c1d2e-1111-4222-8333-444455556666";

// Short enough that a run that has to wait out the watch ends at once.
constexpr ClaudeCodeLimits kQuick = {.print = 20s, .watch_window = 300ms, .watch_pause = 20ms};

// A Claude Code CLI played by the fake agent on PATH, in a profile of its own.
class ClaudeCode : public ::testing::Test {
 protected:
  ClaudeCode() {
    test::install_fake_agent(dir_ / "bin", "claude");
    fs::create_directories(workspace_);
    env_.set(profile_.env());
    env_.set("PATH", (dir_ / "bin").string());
    env_.set("CLAUDE_CODE_BIN", std::nullopt);
    env_.set("CLAUDE_BIN", std::nullopt);
    env_.set("FAKE_AGENT_SCRIPT", (dir_ / "script.json").string());
  }

  // The CLI records its command line and what it read on standard input
  // (to its end), then plays `steps`.
  void script(const Json& steps) {
    Json all = Json::array({step("record_args", record_.string()), step("record_stdin", stdin_.string())});
    for (const Json& s : steps) all.push_back(s);
    test::write_fake_script(dir_ / "script.json", {{"steps", all}});
  }
  // A step that has the CLI write a transcript line.
  Json writes(const std::string& line) const {
    return {{"append", transcript_.string()}, {"line", line.substr(0, line.size() - 1)}};
  }

  Result<AdapterTaskOutput> run(const ClaudeCodeLimits& limits = kQuick, std::string prompt = "hello",
                                std::string session_id = kSession) {
    return claude_code_adapter_task({.external_session_id = std::move(session_id),
                                     .workspace_path = workspace_.string(),
                                     .prompt = std::move(prompt)},
                                    limits);
  }
  std::vector<Json> runs() const { return test::recorded(record_); }

  test::TempDir dir_;
  test::TestProfile profile_;
  test::ScopedEnv env_;
  fs::path workspace_ = dir_ / "work space";
  fs::path record_ = dir_ / "args.jsonl";
  fs::path stdin_ = dir_ / "stdin";
  fs::path transcript_ = profile_ / ".claude/projects/-work-app" / (kSession + ".jsonl");
};

void expect_output(const Result<AdapterTaskOutput>& got, std::string_view status, std::string_view text,
                   std::string_view source, std::optional<std::string> error = std::nullopt) {
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->status, status);
  EXPECT_EQ(got->final_text, text);
  EXPECT_EQ(got->source, source);
  EXPECT_EQ(got->error, error);
}

// The prompt goes on standard input, whole: several lines and a leading
// option's look, which no command line through claude.cmd could carry.
TEST_F(ClaudeCode, ThePrintedAnswerIsTheReply) {
  script(Json::array({step("stdout", "  The build is fixed.  "), step("stderr", "a warning")}));
  const std::string prompt = "--help fix\nthe build \n";
  expect_output(run(kQuick, prompt), "completed", "The build is fixed.", "claude_code_cli_print");
  const auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["args"], Json::array({"-p", "--resume=" + kSession, "--output-format", "text"}));
  EXPECT_EQ(test::read_file(stdin_), prompt);
  EXPECT_EQ(fs::path(recorded[0]["cwd"].get<std::string>()), workspace_);
}

// npm installs the CLI as claude.cmd on Windows, which runs through cmd.exe:
// no argument there can hold a line break, and "&", "|" and "%" mean
// something to cmd. On standard input the prompt crosses none of that.
TEST_F(ClaudeCode, ThroughClaudeCmdAMultiLinePromptArrivesWhole) {
  const fs::path cmd = test::install_fake_agent(dir_ / "bin", "claude.cmd");
  ASSERT_EQ(find_claude_executable(), cmd.string());
  script(Json::array({step("stdout", "Done.")}));
  const std::string prompt = "first line\nsecond line\r\n& echo %PATH% | more \"quoted\"\n";
  expect_output(run(kQuick, prompt), "completed", "Done.", "claude_code_cli_print");
  EXPECT_EQ(test::read_file(stdin_), prompt);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0]["args"], Json::array({"-p", "--resume=" + kSession, "--output-format", "text"}));
}

TEST_F(ClaudeCode, RunsInTheWorkspaceOnlyWhenItIsAFolder) {
  test::write_text(dir_ / "a file", "x");
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {workspace_.string(), workspace_},
      {(dir_ / "a file").string(), fs::current_path()},
      {(dir_ / "missing").string(), fs::current_path()},
      {" \t", fs::current_path()},
      {"", fs::current_path()},
  };
  script(Json::array({step("stdout", "ok")}));
  for (const auto& [workspace, cwd] : cases) {
    auto got = claude_code_adapter_task(
        {.external_session_id = kSession, .workspace_path = workspace, .prompt = "hello"}, kQuick);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(fs::path(runs().back()["cwd"].get<std::string>()), cwd) << workspace;
  }
}

TEST_F(ClaudeCode, ChecksItsInputBeforeLookingForTheCli) {
  env_.set("PATH", (dir_ / "empty").string());
  const std::vector<std::pair<std::string, std::string>> blank = {
      {" \u3000", "hi"}, {kSession, "\n\t"}, {"", ""}};
  for (const auto& [session_id, prompt] : blank)
    EXPECT_EQ(run(kQuick, prompt, session_id).error().message(), "session_id and prompt are required");
  EXPECT_EQ(run().error().message(), "Claude Code is not installed");
  EXPECT_FALSE(ClaudeCodeAdapter().adapter_status().conversation_available);
}

TEST_F(ClaudeCode, ACliThatCannotStartFailsTheTask) {
  // Where the installer puts it, found (it exists) but no program it can run.
  const fs::path installed = profile_ / ".local/bin/claude";
  test::write_text(installed, "#!/nonexistent/interpreter\n");
  fs::permissions(installed, fs::perms::owner_all);
  env_.set("PATH", (dir_ / "empty").string());
  EXPECT_EQ(run().error().message(), "failed to start Claude Code");
}

// The CLI prints its API errors on standard output and exits with 1; that is
// no reply.
TEST_F(ClaudeCode, ANonZeroExitFailsWithWhatTheCliSaid) {
  struct Case {
    Json steps;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::array({step("stdout", "API Error: 400 bad request"), step("stderr", " resume failed \n"),
                    step("exit", 1)}),
       "resume failed"},
      {Json::array({step("stdout", "API Error: Connection refused"), step("exit", 1)}),
       "API Error: Connection refused"},
      {Json::array({step("exit", 1)}), "claude exited with status exit code: 1"},
      {Json::array({step("stdout_hex", "20 0a"), step("exit", 2)}), "claude exited with status exit code: 2"},
  };
  for (const Case& c : cases) {
    script(c.steps);
    expect_output(run(), "failed", "", "claude_code_cli", c.error);
  }
}

TEST_F(ClaudeCode, WithNothingPrintedTheReplyComesFromTheTranscript) {
  test::write_text(transcript_,
                   claude::user(kSession, "/w", "q1") + claude::assistant(kSession, "/w", "old"));
  script(
      Json::array({writes(claude::user(kSession, "/w", "hello")), writes(claude::tool_call(kSession, "/w")),
                   writes(claude::assistant(kSession, "/w", "new answer")), step("stdout", " ")}));
  expect_output(run(), "completed", "new answer", "claude_code_transcript_watch");
}

// New lines without text yet are no reply: the answer of the turn before is
// not taken for it.
TEST_F(ClaudeCode, AnEarlierTurnsAnswerIsNoReply) {
  test::write_text(transcript_,
                   claude::user(kSession, "/w", "q1") + claude::assistant(kSession, "/w", "old"));
  script(Json::array(
      {writes(claude::user(kSession, "/w", "hello")), writes(claude::tool_call(kSession, "/w"))}));
  expect_output(run(), "completed", std::string(kClaudeCodeNotice), "claude_code_cli");
}

TEST_F(ClaudeCode, WithoutAReplyTheRunEndsWithTheNotice) {
  script(Json::array({step("stderr", "working")}));
  expect_output(run(), "completed", "消息已发送到 Claude Code，请在本机终端查看完整回复。",
                "claude_code_cli");
}

TEST_F(ClaudeCode, ACliThatOutlivesItsLimitIsKilledAndTheTranscriptWatched) {
  script(Json::array({writes(claude::assistant(kSession, "/w", "written before the limit")),
                      step("stdout", "partial"), step("hang", true)}));
  ClaudeCodeLimits limits = kQuick;
  // Reached, but far above a start of the fake on a loaded machine: the
  // transcript line is written before it.
  limits.print = 3s;
  expect_output(run(limits), "completed", "written before the limit", "claude_code_transcript_watch");
  EXPECT_EQ(test::child_processes_named("claude"), 0u);
}

// Behind a launcher (claude.cmd runs Node) the limit kills the print command
// alone: the agent behind it goes on, and the reply it writes into the
// transcript is what the watch picks up.
TEST_F(ClaudeCode, BehindALauncherTheLimitKillsTheCommandAloneAndTheAgentGoesOn) {
  fs::remove(dir_ / "bin" / "claude");
  test::install_fake_agent_behind_launcher(dir_ / "bin", "claude");
  const fs::path agent_pid = dir_ / "agent.pid";
  script(
      Json::array({step("record_pid", agent_pid.string()), step("stdout", "partial"),
                   writes(claude::assistant(kSession, "/w", "written by the agent")), step("hang", true)}));
  ClaudeCodeLimits limits = kQuick;
  // Reached, but far above a start behind the launcher on a loaded machine.
  limits.print = 3s;
  limits.watch_window = 20s;
  expect_output(run(limits), "completed", "written by the agent", "claude_code_transcript_watch");
  const long agent = test::read_pid(agent_pid);
  EXPECT_FALSE(test::process_ended(agent)) << "the agent behind the print command was ended";
  test::kill_process(agent);
}

TEST_F(ClaudeCode, StatusAndSessionsGoThroughTheCliAndTheTranscripts) {
  const ClaudeCodeAdapter adapter;
  EXPECT_EQ(adapter.id(), "claude_code");
  EXPECT_TRUE(adapter.adapter_status().sessions_importable);
  EXPECT_TRUE(adapter.adapter_status().conversation_available);
  test::write_text(transcript_, claude::user(kSession, "/work/app", "hi"));
  const auto listed = sessions::discover_sessions(adapter.session_listing(), 5);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().external_session_id, kSession);
}

}  // namespace
}  // namespace zur::adapters
