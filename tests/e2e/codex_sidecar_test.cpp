// The general sidecar serving the "codex" plugin, end to end: a conversation
// request goes through each of the Codex ways (a scripted stand-in for Codex
// on PATH) and comes back with the way's source tag, or with the failures of
// all three.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/codex_fake.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/test_profile.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

struct WayCase {
  std::string name;
  Json app_server;
  Json resume;
  Json fresh;
  Json expected_result;  // the TaskResult the reply carries
  std::string final_event;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class CodexSidecar : public ::testing::TestWithParam<WayCase> {
 protected:
  CodexSidecar() {
    fs::create_directories(workspace_);
    fs::create_directories(bin_);
    install_fake_agent(bin_, "codex");
  }

  HostSession::Options sidecar(const WayCase& c) const {
    const Json script = {
        {"runs", Json::array({
                     {{"match", {"--version"}}, {"steps", Json::array({step("stdout", "codex 0")})}},
                     {{"match", {"app-server"}}, {"steps", c.app_server}},
                     {{"match", {"exec", "resume"}}, {"steps", c.resume}},
                     {{"match", {"exec"}}, {"steps", c.fresh}},
                 })}};
    std::ofstream(dir_ / "script.json") << script.dump();
    return {.program = program_path("zur-agent-adapter-sidecar"),
            .env = {{"ZUR_PLUGIN_ID", "codex"},
                    profile_.env(),
                    {"PATH", bin_.string()},
                    {"CODEX_BIN", std::nullopt},
                    {"ZURDEX_CODEX_MODEL", std::nullopt},
                    {"FAKE_AGENT_SCRIPT", (dir_ / "script.json").string()}},
            .cwd = std::nullopt};
  }

  Json task_request() const {
    return {{"taskId", "t1"},
            {"externalSessionId", "thread-1"},
            {"workspacePath", workspace_.string()},
            {"prompt", "-h fix the build"},
            {"permissionMode", "auto"}};
  }

  TempDir dir_;
  TestProfile profile_;
  fs::path home_ = profile_.path();
  fs::path bin_ = dir_ / "bin";
  fs::path workspace_ = dir_ / "work";
};

Json completed_result(std::string_view text, std::string_view source) {
  return {{"taskId", "t1"},    {"status", "completed"},
          {"finalText", text}, {"externalSessionId", "thread-1"},
          {"error", nullptr},  {"metadata", {{"source", source}, {"attachmentCount", 0}}}};
}

const Json kExitAtOnce = Json::array({step("exit", 0)});
// Reads the first request (so that it was written whole), then goes.
const Json kAppServerLeaving = Json::array({step("expect", "initialize"), step("exit", 0)});

// An app-server that opens the turn and then sends `line`.
Json app_server_sending(const std::string& line) {
  Json steps = app_server_replying("");
  steps.erase(steps.end() - 2, steps.end());  // no delta, no completion
  steps.push_back(step("stdout", line));
  steps.push_back(step("hang", true));
  return steps;
}
const std::string kDeepLine = R"({"jsonrpc":"2.0","method":"item/agentMessage/delta","params":{"delta":)" +
                              std::string(131072, '[') + std::string(131072, ']') + "}}";

INSTANTIATE_TEST_SUITE_P(
    Ways, CodexSidecar,
    ::testing::Values(
        WayCase{"app_server", app_server_replying("from the app-server"), kExitAtOnce, kExitAtOnce,
                completed_result("from the app-server", "codex_app_server"), "task.completed"},
        WayCase{"resume", kAppServerLeaving, Json::array({agent_message("resumed")}), kExitAtOnce,
                completed_result("resumed", "codex_exec_resume_fallback"), "task.completed"},
        WayCase{"fresh", kAppServerLeaving, Json::array({agent_message(" ")}),
                Json::array({agent_message("fresh")}), completed_result("fresh", "codex_exec_fresh_fallback"),
                "task.completed"},
        // A line the JSON library cannot take fails the turn with the
        // parser's message, and the adapter goes on with its next way.
        WayCase{
            "app_server_number_overflow",
            app_server_sending(
                R"({"jsonrpc":"2.0","method":"item/agentMessage/delta","params":{"delta":"a","n":1e400}})"),
            Json::array({agent_message("resumed")}), kExitAtOnce,
            completed_result("resumed", "codex_exec_resume_fallback"), "task.completed"},
        WayCase{
            "app_server_deep_line",
            app_server_sending(kDeepLine),
            Json::array({step("exit", 1)}),
            Json::array({step("exit", 1)}),
            {{"taskId", "t1"},
             {"status", "failed"},
             {"finalText", ""},
             {"externalSessionId", "thread-1"},
             {"error",
              "codex app-server failed (JSON nested deeper than 128 levels); exec resume failed (codex "
              "exited with status exit code: 1); fresh exec failed (codex exited with status exit code: 1)"},
             {"metadata", Json::object()}},
            "task.failed"},
        WayCase{
            "all_fail",
            kAppServerLeaving,
            Json::array({step("stderr", "WARN retrying"), step("stderr", "resume refused"), step("exit", 1)}),
            Json::array({step("exit", 3)}),
            {{"taskId", "t1"},
             {"status", "failed"},
             {"finalText", ""},
             {"externalSessionId", "thread-1"},
             {"error",
              "codex app-server failed (codex app-server closed stdout); exec resume "
              "failed (resume refused); "
              "fresh exec failed (codex exited with status exit code: 3)"},
             {"metadata", Json::object()}},
            "task.failed"}),
    [](const ::testing::TestParamInfo<WayCase>& info) { return info.param.name; });

TEST_P(CodexSidecar, ConversationGoesThroughTheWay) {
  const WayCase& c = GetParam();
  HostSession session(sidecar(c));
  session.send(1, "conversation/send", task_request());
  EXPECT_EQ(session.read_message()["method"], "task.started");
  const Json final_event = session.read_message();
  EXPECT_EQ(final_event["method"], c.final_event);
  EXPECT_EQ(final_event["params"]["payload"]["status"], c.expected_result["status"]);
  const Json reply = session.read_message();
  EXPECT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["result"], c.expected_result);

  session.send(2, "shutdown");
  session.read_message();
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.stderr_text(), "");
}

// npm installs Codex as codex.cmd, which runs through cmd.exe. A sidecar
// whose own folder cmd.exe cannot enter (the \\?\ form of a folder stands in
// for a UNC share) still runs Codex: its command line names the workspace.
class CodexBatchSidecar : public CodexSidecar {};

TEST_F(CodexBatchSidecar, RunsFromAFolderCmdCannotEnter) {
  if (!is_windows()) GTEST_SKIP() << "cmd.exe and the folders it cannot enter are Windows' own";
  install_fake_agent(bin_, "codex.cmd");
  HostSession::Options options = sidecar(
      {"resume", kAppServerLeaving, Json::array({agent_message("resumed")}), kExitAtOnce, Json::object(), ""});
  options.cwd = "\\\\?\\" + dir_.path().string();
  HostSession session(options);
  session.send(1, "conversation/send", task_request());
  EXPECT_EQ(session.read_message()["method"], "task.started");
  EXPECT_EQ(session.read_message()["method"], "task.completed");
  EXPECT_EQ(session.read_message()["result"], completed_result("resumed", "codex_exec_resume_fallback"));
  session.send(2, "shutdown");
  session.read_message();
  EXPECT_EQ(session.wait_exit(), 0);
}

}  // namespace
}  // namespace zur::test
