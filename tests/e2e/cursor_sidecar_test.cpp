// The general sidecar serving the "cursor" plugin, end to end: transcripts
// listed from a profile folder laid out as Cursor writes it, a conversation
// sent through the scripted agent's ACP mode (or its print mode), and the
// agent's "status" command deciding whether a conversation can be sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/fake_agent_setup.h"
#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/test_profile.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

// The fake agent is installed once per test in the constructor. Each sidecar() call rewrites
// script.json, so the script must be chosen before the HostSession starts.
class CursorSidecar : public ::testing::Test {
 protected:
  CursorSidecar() { agent_ = install_fake_agent(dir_ / "bin", "agent"); }

  // The status test passes std::nullopt for the key, so whether a conversation can be sent is left
  // to the agent's status run.
  HostSession::Options sidecar(const Json& runs, std::optional<std::string> api_key = "key") const {
    write_fake_script(dir_ / "script.json", Json{{"runs", runs}});
    return {.program = program_path("zur-agent-adapter-sidecar"),
            .env = {{"ZUR_PLUGIN_ID", "cursor"},
                    profile_.env(),
                    {"CURSOR_API_KEY", std::move(api_key)},
                    {"CURSOR_AGENT_BIN", agent_.string()},
                    {"FAKE_AGENT_SCRIPT", (dir_ / "script.json").string()}},
            .cwd = std::nullopt};
  }

  // Same as the Codex fixture, but under .cursor/projects. The age in seconds backdates the
  // last-write time so that "newer" (100) lists before "older" (300).
  void transcript(const std::string& relative, const std::string& content, int age) {
    const fs::path path = profile_.write(fs::path(".cursor/projects") / relative, content);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }

  static Json task_request() {
    return {{"taskId", "t1"},
            {"externalSessionId", "chat-1"},
            {"workspacePath", "/work/app"},
            {"prompt", "fix the build"},
            {"permissionMode", "auto"}};
  }

  TempDir dir_;
  TestProfile profile_;
  fs::path agent_;
};

// Each run matches the agent's command line on one argument, such as "acp", "--print" or "status",
// and plays back its steps.
Json run(std::string_view match, Json steps) {
  return {{"match", Json::array({match})}, {"steps", std::move(steps)}};
}

TEST_F(CursorSidecar, ListsTranscriptsAndGetsOneById) {
  transcript(
      "c-Users-me-app/agent-transcripts/older.jsonl",
      R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query>\nfix the build\n</user_query>"}]}})"
      "\nnot json\n"
      R"({"role":"assistant","message":{"content":[{"type":"text","text":"done"}]}})"
      "\n",
      300);
  // Transcripts in a subagents folder are never listed or found, although this one is the newest.
  transcript("c-Users-me-app/subagents/hidden.jsonl",
             R"({"role":"user","text":"no"})"
             "\n",
             10);
  // Messages can carry "text" at the top level as well as message.content. With no user message
  // and an empty-window folder, title, project and workspace all read "Cursor Empty Window".
  transcript("empty-window/newer.jsonl",
             R"({"role":"assistant","text":"hi"})"
             "\n",
             100);

  HostSession session(sidecar(Json::array()));
  session.send(1, "sessions/discover", {{"limit", 10}});
  EXPECT_EQ(
      session.read_body(),
      R"({"id":1,"jsonrpc":"2.0","result":[)"
      R"({"external_session_id":"newer","messages":[{"content":"hi","id":"newer:0","role":"assistant"}],"project_name":"Cursor Empty Window","status":"active","title":"Cursor Empty Window","tool":"cursor","workspace_path":"Cursor Empty Window"},)"
      R"({"external_session_id":"older","messages":[{"content":"fix the build","id":"older:0","role":"user"},{"content":"done","id":"older:2","role":"assistant"}],"project_name":"app","status":"active","title":"fix the build","tool":"cursor","workspace_path":"C:\\Users\\me\\app"}]})");

  session.send(2, "sessions/get", {{"externalSessionId", "older"}});
  EXPECT_EQ(session.read_message()["result"]["title"], "fix the build");
  session.send(3, "sessions/get", {{"externalSessionId", "hidden"}});
  EXPECT_EQ(session.read_message()["result"], nullptr);
  session.send(4, "shutdown");
  session.read_message();
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST_F(CursorSidecar, ConversationThroughTheAgentsAcpMode) {
  // The ACP exchange in order: replies 1 to 4 answer initialize, authenticate, the session load of
  // chat-1 (null result) and the prompt. The agent's own permission request (id 0) must be
  // answered "allow-once" under permissionMode auto, and the agent_message_chunk text becomes
  // finalText.
  const Json steps = Json::array({
      step("stderr", "agent starting"),
      step("stderr", "   "),
      step("expect", "\"initialize\""),
      rpc_reply(1),
      step("expect", "initialized"),
      step("expect", "authenticate"),
      rpc_reply(2),
      step("expect", R"("sessionId":"chat-1")"),
      rpc_reply(3, nullptr),
      step("expect", "fix the build"),
      step("stdout_json", {{"id", 0},
                           {"jsonrpc", "2.0"},
                           {"method", "session/request_permission"},
                           {"params", Json::object()}}),
      step("expect", "allow-once"),
      rpc_notification(
          "session/update",
          {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "fixed"}}}}}}),
      rpc_reply(4, {{"stopReason", "end_turn"}}),
  });
  HostSession session(sidecar(Json::array({run("acp", steps)})));
  session.send(1, "conversation/send", task_request());
  EXPECT_EQ(session.read_message()["method"], "task.started");
  EXPECT_EQ(session.read_message()["method"], "task.completed");
  const Json reply = session.read_message();
  EXPECT_EQ(reply["result"]["status"], "completed");
  EXPECT_EQ(reply["result"]["finalText"], "fixed");
  // The source tag shows the turn resumed the existing chat through ACP.
  EXPECT_EQ(reply["result"]["metadata"]["source"], "cursor_acp_session_load");

  session.send(2, "shutdown");
  session.read_message();
  EXPECT_EQ(session.wait_exit(), 0);
  // Written before the run ended, so echoed before the program exited; the
  // exit has been waited for, and the program's standard error read to its end.
  EXPECT_EQ(session.stderr_text(), "[acp:stderr] agent starting\n");
}

TEST_F(CursorSidecar, PrintModeWhenAcpFails) {
  // ACP exits with status 3 after reading initialize. The print run then answers, and its reason
  // for the fallback is appended to the source tag.
  HostSession session(sidecar(Json::array({
      // Reads the first request (so that it was written whole) and goes:
      // the client then meets the end of the agent's output, never a
      // write into a closed pipe.
      run("acp", Json::array({step("expect", "initialize"), step("exit", 3)})),
      run("--print", Json::array({step("stdout", R"({"type":"assistant","text":"from print"})")})),
  })));
  // task/start gives the same started, final-event and reply sequence as conversation/send.
  session.send(1, "task/start", task_request());
  // Skips task.started and the final event to reach the reply.
  session.read_message();
  session.read_message();
  const Json reply = session.read_message();
  EXPECT_EQ(reply["result"]["finalText"], "from print");
  EXPECT_EQ(reply["result"]["metadata"]["source"],
            "cursor_agent_cli_print; acp_unavailable=cursor agent acp closed stdout");
}

TEST_F(CursorSidecar, StatusCommandDecidesWhetherAConversationCanBeSent) {
  for (const bool logged_in : {false, true}) {
    SCOPED_TRACE(logged_in);
    // Not logged in exits 0 yet is still read as logged out, so the status output decides, not the
    // exit status.
    const Json status = logged_in ? Json::array({step("stdout", "Logged in")})
                                  : Json::array({step("stderr", "Not logged in"), step("exit", 0)});
    HostSession session(sidecar(Json::array({run("status", status)}), std::nullopt));
    session.send(1, "capabilities/list");
    const std::string capabilities = session.read_message()["result"].dump();
    // The capability name is searched in the dumped result, so its position and shape do not
    // matter.
    EXPECT_EQ(capabilities.find("conversation_send") != std::string::npos, logged_in) << capabilities;
    if (!logged_in) {
      session.send(2, "conversation/send", task_request());
      Json reply = session.read_message();
      while (!reply.contains("id") && !session.timed_out()) reply = session.read_message();
      EXPECT_EQ(reply["result"]["status"], "failed") << reply.dump();
      // Even without the capability, a send is answered with a failed result rather than an error.
      EXPECT_EQ(reply["result"]["error"], "cursor sessions are read-only on mobile");
    }
    // Each pass starts its own sidecar and must shut it down before the next.
    session.send(3, "shutdown");
    session.read_message();
    EXPECT_EQ(session.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace zur::test
