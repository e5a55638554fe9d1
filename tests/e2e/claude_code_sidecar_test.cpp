// The general sidecar serving the "claude_code" plugin, end to end: listing
// the conversations from a profile laid out as the Claude Code CLI writes it,
// and sending a prompt through a scripted stand-in for the CLI on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/claude_transcript.h"
#include "support/fake_agent_setup.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_platform.h"
#include "support/test_profile.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

const std::string kSession = "5f0c1d2e-1111-4222-8333-444455556666";

class ClaudeCodeSidecar : public ::testing::Test {
 protected:
  // A fixed conversation id shared by the transcripts, the task requests and result(); result()
  // always reports it as externalSessionId, so every run case has to write or resume this very
  // conversation.
  ClaudeCodeSidecar() {
    // Creates the workspace that task_request() points at, then installs a fake agent named
    // "claude" in dir_/bin, the folder sidecar() makes the whole PATH.
    fs::create_directories(workspace_);
    install_fake_agent(dir_ / "bin", "claude");
  }

  // Each script starts with a record_args step that appends the argument list to record_, then the
  // caller's steps. CLAUDE_CODE_BIN and CLAUDE_BIN are given no value, so the only thing telling
  // the sidecar where the CLI is, is PATH. CapabilitiesFollowTheCli depends on that.
  HostSession::Options sidecar(const Json& steps) const {
    Json all = Json::array({step("record_args", record_.string())});
    for (const Json& s : steps) all.push_back(s);
    write_fake_script(dir_ / "script.json", {{"steps", all}});
    return {.program = program_path("zur-agent-adapter-sidecar"),
            .env = {{"ZUR_PLUGIN_ID", "claude_code"},
                    profile_.env(),
                    {"PATH", (dir_ / "bin").string()},
                    {"CLAUDE_CODE_BIN", std::nullopt},
                    {"CLAUDE_BIN", std::nullopt},
                    {"FAKE_AGENT_SCRIPT", (dir_ / "script.json").string()}},
            .cwd = std::nullopt};
  }

  // Writes a transcript below ~/.claude/projects, `age` seconds old.
  fs::path transcript(const fs::path& relative, const std::string& content, int age) const {
    // Paths are taken relative to the profile folder, which profile_.env() sets as the home the
    // sidecar reads from.
    const fs::path path = profile_ / ".claude/projects" / relative;
    write_text(path, content);
    // Sets the modification time back by `age` seconds. This fixes the order of the listing: the
    // transcript that is 100 seconds old is listed before the one that is 300 seconds old.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }

  // The task id is always "t1", the same value result() expects back. permissionMode "auto" is
  // sent with every request.
  Json task_request(const std::string& session_id, const std::string& prompt) const {
    return {{"taskId", "t1"},
            {"externalSessionId", session_id},
            {"workspacePath", workspace_.string()},
            {"prompt", prompt},
            {"permissionMode", "auto"}};
  }

  // Declared before workspace_ and record_, because both are built from dir_ in declaration order.
  // Moving it below them would build them from an unset folder.
  TempDir dir_;
  // The profile folder that transcript() writes below and that the sidecar is given as its home.
  TestProfile profile_;
  fs::path workspace_ = dir_ / "work";
  fs::path record_ = dir_ / "args.jsonl";
};

// Three transcripts: an old one without a recorded cwd, a newer one with a tool call, and the
// newest, a subagent side chain. The listing is expected to contain only the first two, newest
// first.
TEST_F(ClaudeCodeSidecar, ListsAndLooksUpConversations) {
  const std::string old_id = "0a0a0a0a-0000-4000-8000-000000000001";
  // The bookkeeping line has an empty cwd, so the expected workspace_path "C:\\Users\\me\\app" and
  // the project name "app" must come from the folder name "C--Users-me-app".
  transcript("C--Users-me-app/" + old_id + ".jsonl",
             claude::bookkeeping(old_id, "") + claude::user(old_id, "", "explain the code") +
                 claude::assistant(old_id, "", "It parses frames."),
             300);
  // The id suffix counts the tool call too: the answer here is ":7", while the other
  // conversation's answer is ":6". The tool call itself is not listed as a message.
  transcript("-work-api/" + kSession + ".jsonl",
             claude::bookkeeping(kSession, "/work/api") + claude::user(kSession, "/work/api", "add a test") +
                 claude::tool_call(kSession, "/work/api") +
                 claude::assistant(kSession, "/work/api", "Added."),
             100);
  // Although it is the newest file (10 s), this subagent transcript must neither appear in the
  // listing nor be found under its file name by sessions/get.
  transcript("-work-api/" + kSession + "/subagents/agent-a1b2c3.jsonl",
             claude::sidechain("user", kSession, "/work/api", "search") +
                 claude::sidechain("assistant", kSession, "/work/api", "found"),
             10);

  HostSession session(sidecar(Json::array()));
  session.send(1, "sessions/discover", {{"limit", 10}});
  EXPECT_EQ(session.read_message()["result"], Json::parse(R"([
    {"external_session_id":")" + kSession + R"(","tool":"claude_code","project_name":"api",
     "workspace_path":"/work/api","title":"add a test","status":"active",
     "messages":[{"id":")" + kSession + R"(:5","role":"user","content":"add a test"},
                 {"id":")" + kSession + R"(:7","role":"assistant","content":"Added."}]},
    {"external_session_id":")" + old_id + R"(","tool":"claude_code","project_name":"app",
     "workspace_path":"C:\\Users\\me\\app","title":"explain the code","status":"active",
     "messages":[{"id":")" + old_id + R"(:5","role":"user","content":"explain the code"},
                 {"id":")" + old_id + R"(:6","role":"assistant","content":"It parses frames."}]}])"));

  session.send(2, "sessions/get", {{"externalSessionId", old_id}});
  EXPECT_EQ(session.read_message()["result"]["title"], "explain the code");
  // The subagent file's stem is no conversation id, so the lookup answers null.
  session.send(3, "sessions/get", {{"externalSessionId", "agent-a1b2c3"}});
  EXPECT_EQ(session.read_message()["result"], nullptr);
  shut_down(session);
}

// Claude Code names a project folder after the whole workspace path, so a
// transcript of a deep workspace lies below a path longer than MAX_PATH.
TEST_F(ClaudeCodeSidecar, ListsATranscriptBelowAPathOverTheClassicLimit) {
  // Appends the 26-character segment until the name has at least 240 characters. The check below
  // then makes sure the whole absolute path is over 300.
  std::string folder = "C--Users-me";
  while (folder.size() < 240) folder += "-a-deeply-nested-workspace";
  const fs::path file =
      profile_.write(fs::path(".claude/projects") / folder / (kSession + ".jsonl"),
                     claude::bookkeeping(kSession, "") + claude::user(kSession, "", "deep question") +
                         claude::assistant(kSession, "", "deep answer"));
  // Guards the premise: if the temp folder were shorter, the test would no longer go past the
  // classic limit.
  ASSERT_GT(fs::absolute(file).native().size(), 300U);

  HostSession session(sidecar(Json::array()));
  session.send(1, "sessions/discover", {{"limit", 10}});
  const Json listed = session.read_message()["result"];
  ASSERT_EQ(listed.size(), 1U) << listed;
  EXPECT_EQ(listed[0]["external_session_id"], kSession);
  EXPECT_EQ(listed[0]["title"], "deep question");
  EXPECT_EQ(listed[0]["messages"].size(), 2U);
  session.send(2, "sessions/get", {{"externalSessionId", kSession}});
  EXPECT_EQ(session.read_message()["result"]["title"], "deep question");
  shut_down(session);
  // One by one from the deepest: remove_all cannot walk names this long.
  for (fs::path gone = file; gone != profile_.path(); gone = gone.parent_path()) {
    fs::remove(long_path_for_writing(gone));
  }
}

// Whether a conversation can be sent follows whether the CLI is found.
TEST_F(ClaudeCodeSidecar, CapabilitiesFollowTheCli) {
  // The same options are used for both sessions; only the PATH entry is changed below.
  HostSession::Options options = sidecar(Json::array());
  HostSession with_cli(options);
  with_cli.send(1, "capabilities/list");
  EXPECT_EQ(with_cli.read_message()["result"],
            Json::array({"session_import", "conversation_send", "task_start", "stream_events",
                         "workspace_required"}));
  shut_down(with_cli);

  // Points PATH at a folder without the fake CLI. Every other variable stays as it was.
  for (auto& [name, value] : options.env) {
    if (name == "PATH") value = (dir_ / "empty").string();
  }
  HostSession without(options);
  without.send(1, "capabilities/list");
  EXPECT_EQ(without.read_message()["result"], Json::array({"session_import", "workspace_required"}));
  // Sending is still accepted as a request, but it ends in task.failed with this error instead of
  // a run.
  EXPECT_EQ(send_conversation(without, 2, task_request(kSession, "hello"), "task.failed")["error"],
            "claude_code sessions are read-only on mobile");
  shut_down(without);
}

// One outcome of a run: what the fake CLI does, the result the reply must carry, and the name of
// the final event.
struct RunCase {
  std::string name;
  Json steps;  // what the CLI does
  Json result;
  std::string final_event;
};
// Lets gtest print the case by its name instead of dumping the raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ClaudeCodeRun : public ClaudeCodeSidecar, public ::testing::WithParamInterface<RunCase> {};

// metadata.source names the way the final text was obtained: from printed output, from the CLI
// itself, or by watching the transcript.
Json result(std::string_view status, std::string_view text, const Json& error, std::string_view source) {
  return {{"taskId", "t1"},    {"status", status},
          {"finalText", text}, {"externalSessionId", kSession},
          {"error", error},    {"metadata", {{"source", source}, {"attachmentCount", 0}}}};
}

// A step that has the CLI append a line to the conversation's transcript,
// found through the HOME the sidecar hands on to it.
Json writes(const std::string& line) {
  // The file name matches the "-work-app" project folder and kSession, so the lines land in the
  // transcript of the resumed conversation.
  const fs::path transcript = fs::path("{env:HOME}") / ".claude/projects/-work-app" / (kSession + ".jsonl");
  // Keeps all but the last character of the line produced by the claude:: helpers before handing
  // it to the append step.
  return {{"append", transcript.string()}, {"line", line.substr(0, line.size() - 1)}};
}

// "printed": stdout text becomes finalText. "api_error": an error printed on stdout followed by
// exit code 1 becomes the error, with an empty finalText. "watched": with nothing printed, the
// assistant line appended to the transcript becomes finalText.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ClaudeCodeRun,
    ::testing::Values(
        RunCase{"printed", Json::array({step("stdout", "All tests pass.")}),
                result("completed", "All tests pass.", nullptr, "claude_code_cli_print"), "task.completed"},
        RunCase{"api_error", Json::array({step("stdout", "API Error: 400 invalid request"), step("exit", 1)}),
                result("failed", "", "API Error: 400 invalid request", "claude_code_cli"), "task.failed"},
        RunCase{"watched",
                Json::array({writes(claude::user(kSession, "/w", "hello")),
                             writes(claude::assistant(kSession, "/w", "From the transcript."))}),
                result("completed", "From the transcript.", nullptr, "claude_code_transcript_watch"),
                "task.completed"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST_P(ClaudeCodeRun, ConversationEndsAsTheCliLeftIt) {
  const RunCase& c = GetParam();
  // The steps of the case follow the record_args step that sidecar() always puts first.
  HostSession session(sidecar(c.steps));
  EXPECT_EQ(send_conversation(session, 1, task_request(kSession, "hello"), c.final_event), c.result);
  shut_down(session);
}

// Prompts and ids from outside that look like options stay what they are.
TEST_F(ClaudeCodeSidecar, NoPromptOrIdIsTakenForAnOption) {
  // Each pair is a session id and a prompt, both built to look like a flag. The last case pads the
  // id with blanks, which must reach the CLI unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kSession, "-h"},
      {kSession, "--version"},
      {kSession, "- item"},
      {kSession, "--permission-mode=bypassPermissions"},
      {"-c", "hello"},
      // Blanks around the id pass the check and are handed on as they came.
      {" " + kSession + " ", "hello"},
  };
  // A single session serves all cases; the CLI prints "ok" each time, so each run completes.
  HostSession session(sidecar(Json::array({step("stdout", "ok")})));
  std::uint64_t id = 1;
  for (const auto& [session_id, prompt] : cases) {
    Json request = task_request(session_id, prompt);
    // A new request id for every send, so that no reply can be taken for the reply to an earlier
    // request.
    EXPECT_EQ(send_conversation(session, id++, request)["finalText"], "ok");
  }
  shut_down(session);
  // record_args wrote one line per run, in run order, so args[i] belongs to cases[i].
  const auto args = recorded_args(record_);
  ASSERT_EQ(args.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The id is joined to "--resume=" as a single argument, so "-c" stays a value. The prompt
    // follows "--", so "-h" or "--version" cannot be read as options.
    EXPECT_EQ(args[i], (std::vector<std::string>{"-p", "--resume=" + cases[i].first, "--output-format",
                                                 "text", "--", cases[i].second}));
  }
}

}  // namespace
}  // namespace zur::test
