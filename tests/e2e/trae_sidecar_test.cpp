// The general sidecar serving the "trae", "trae_cn" and "trae_work_cn"
// plugins, end to end: the fake agent as each application's chat command, a
// temporary profile holding snapshot folders and memory logs. The runs here
// end quickly (a reply, a failed command); the notice after the full watch
// window and the command limit are shown with small limits by the unit tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "support/fake_agent_setup.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_platform.h"
#include "support/test_profile.h"
#include "support/trae_memory.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kWorkMode = "TRAE-SOLO-CN-ModularData-ai-agent-work-mode-projects";

struct Plugin {
  std::string id;
  std::string bin_variable;
  std::string memory_root;  // below the profile
  std::string snapshot_app;
  std::string project;  // a project folder that the plugin reads
  std::string command_source;
  std::string memory_source;
};
void PrintTo(const Plugin& p, std::ostream* os) { *os << p.id; }

const Plugin kPlugins[] = {
    {"trae", "TRAE_BIN", ".trae/memory/projects", "Trae", "c-Users-me-app", "trae_cli_chat",
     "trae_memory_watch"},
    {"trae_cn", "TRAE_CN_BIN", ".trae-cn/memory/projects", "Trae CN", "c-Users-me-app", "trae_cn_cli_chat",
     "trae_cn_memory_watch"},
    {"trae_work_cn", "TRAE_WORK_CN_BIN", ".trae-cn/memory/projects", "TRAE SOLO CN",
     std::string(kWorkMode) + "-app-1", "trae_work_cli_chat", "trae_work_memory_watch"},
};

class TraeSidecar : public ::testing::TestWithParam<Plugin> {
 protected:
  const Plugin& plugin() const { return GetParam(); }
  const fs::path& home() const { return profile_.path(); }
  fs::path memory_root() const { return home() / plugin().memory_root; }
  fs::path snapshot_root() const {
    return home() / "AppData/Roaming" / plugin().snapshot_app / "ModularData/ai-agent/snapshot";
  }
  fs::path log_path(const std::string& session) const {
    return memory_root() / plugin().project / "f" / ("session_memory_" + session + ".jsonl");
  }

  HostSession::Options sidecar(const Json& steps) const {
    write_fake_script(dir_ / "script.json", Json{{"steps", steps}});
    const fs::path program = install_fake_agent(dir_ / "app", "chat-program");
    return {.program = program_path("zur-agent-adapter-sidecar"),
            .env = {{"ZUR_PLUGIN_ID", plugin().id},
                    profile_.env(),
                    {"XDG_CONFIG_HOME", (home() / "AppData/Roaming").string()},
                    {"PATH", (dir_ / "bin").string()},
                    {"TRAE_BIN", std::nullopt},
                    {"TRAE_CN_BIN", std::nullopt},
                    {"TRAE_WORK_CN_BIN", std::nullopt},
                    {"TRAE_SOLO_CN_BIN", std::nullopt},
                    {plugin().bin_variable, program.string()},
                    {"FAKE_AGENT_SCRIPT", (dir_ / "script.json").string()}},
            .cwd = std::nullopt};
  }

  static Json task_request(const std::string& prompt) {
    return {{"taskId", "t1"},
            {"externalSessionId", "s1"},
            {"workspacePath", "C:\\Users\\me\\app"},
            {"prompt", prompt},
            {"permissionMode", "auto"}};
  }

  static Json converse(HostSession& session, const std::string& prompt, const std::string& final_event) {
    return send_conversation(session, 1, task_request(prompt), final_event);
  }

  TempDir dir_;
  TestProfile profile_;
};

INSTANTIATE_TEST_SUITE_P(Plugins, TraeSidecar, ::testing::ValuesIn(kPlugins),
                         [](const auto& info) { return info.param.id; });

TEST_P(TraeSidecar, ReplyPickedUpFromTheMemoryLogAsItGrows) {
  // The command records its arguments, writes the turn and ends; the answer
  // is written a little later, while the sidecar watches.
  const fs::path log = log_path("s1");
  HostSession session(sidecar(Json::array({
      step("record_args", (dir_ / "args").string()),
      append_step(log, memory_turn("-h")),
      step("spawn",
           Json::array({step("sleep_ms", 300), append_step(log, memory_turn("-h", "  the reply  "))})),
  })));
  const Json result = converse(session, "-h", "task.completed");
  EXPECT_EQ(result, Json({{"taskId", "t1"},
                          {"status", "completed"},
                          {"finalText", "the reply"},
                          {"externalSessionId", "s1"},
                          {"error", nullptr},
                          {"metadata", {{"source", plugin().memory_source}, {"attachmentCount", 0}}}}));
  // A prompt that looks like an option still arrives as the message.
  EXPECT_EQ(recorded_args(dir_ / "args"),
            (std::vector<std::vector<std::string>>{{"chat", "-r", "-m", "agent", "--", "-h"}}));
  shut_down(session);
}

TEST_P(TraeSidecar, NonZeroExitFailsTheTaskWithItsErrorText) {
  HostSession session(
      sidecar(Json::array({step("stderr", "  chat refused: not signed in "), step("exit", 3)})));
  const Json result = converse(session, "hello", "task.failed");
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["finalText"], "");
  EXPECT_EQ(result["error"], "chat refused: not signed in");
  EXPECT_EQ(result["metadata"], Json({{"source", plugin().command_source}, {"attachmentCount", 0}}));
  shut_down(session);
}

TEST_P(TraeSidecar, DiscoverAndGetOverTheProfile) {
  // Times after one fixed point, so that equal ones are real ties.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto at = [base](const fs::path& path, int seconds) {
    set_last_write_time(path, base + std::chrono::seconds(seconds));
  };
  const auto write_log = [&](const std::string& project, const std::string& id, const std::string& content,
                             int seconds) {
    const fs::path path = memory_root() / project / "f" / ("session_memory_" + id + ".jsonl");
    write_text(path, content);
    at(path, seconds);
  };
  write_log(plugin().project, "older", memory_turn("older question", "older answer") + "\n", 10);
  // A snapshot and a log of another session written in the same second: the
  // snapshot, met first, stays first. The snapshot's own log is older still.
  fs::create_directories(snapshot_root() / "tie-a");
  at(snapshot_root() / "tie-a", 20);
  write_log(plugin().project, "tie-b", memory_turn("b") + "\n", 20);
  write_log(plugin().project, "tie-a", memory_turn("a") + "\n", 5);
  // Folders of TRAE SOLO CN outside its work mode belong to none of the three.
  write_log("c-Users-me-TRAE-SOLO-CN-x", "solo", memory_turn("solo") + "\n", 30);

  HostSession session(sidecar(Json::array()));
  session.send(1, "sessions/discover", {{"limit", 20}});
  const Json records = session.read_message()["result"];
  std::vector<std::string> ids;
  for (const Json& r : records) ids.push_back(r["external_session_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"tie-a", "tie-b", "older", "tie-a"}));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["tool"], plugin().id);
  EXPECT_EQ(records[2]["title"], "older question");
  EXPECT_EQ(records[2]["messages"],
            Json::parse(R"([{"content":"older question","id":"older:u:0","role":"user"},)"
                        R"({"content":"older answer","id":"older:a:0","role":"assistant"}])"));
  EXPECT_EQ(records[2]["project_name"], "app");
  const std::string workspace =
      plugin().id == "trae_work_cn"
          ? platform::path_text(home() / "AppData" / "Roaming" / "TRAE SOLO CN" / "ModularData" / "ai-agent" /
                                "work-mode-projects" / "app")
          : "C:\\Users\\me\\app";
  EXPECT_EQ(records[2]["workspace_path"], workspace);
  EXPECT_EQ(records[0]["workspace_path"], workspace);

  session.send(2, "sessions/get", {{"externalSessionId", "older"}});
  EXPECT_EQ(session.read_message()["result"], records[2]);
  session.send(3, "sessions/get", {{"externalSessionId", "solo"}});
  EXPECT_EQ(session.read_message()["result"], nullptr);
  shut_down(session);
}

}  // namespace
}  // namespace zur::test
