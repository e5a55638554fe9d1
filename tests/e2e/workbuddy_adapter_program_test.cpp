// zur-workbuddy-adapter end to end: it serves "workbuddy" without
// ZUR_PLUGIN_ID, lists WorkBuddy conversations from a fixture profile, and
// sends a prompt (with attachments) through a desktop agent played by the
// fake agent's HTTP server, or through the fake agent playing Node running
// CodeBuddy, after which the desktop program is started once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "support/host_session.h"
#include "support/wait_until.h"
#include "support/workbuddy_fake.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

// A fixture holding a fake WorkBuddy world with two transcripts: "s-1" in a real workspace folder,
// with a user query and an answer, and an older one-line "s-0". It also holds a default Node
// runtime that answers "from the runtime". Tests build the adapter's options with program(), and
// may rescript the runtime first.
class WorkBuddyProgram : public ::testing::Test {
 protected:
  WorkBuddyProgram() {
    fs::create_directories(workspace_);
    // The first line holds only the cwd, from which discovery takes workspace_path and
    // project_name "work". The query is wrapped in <user_query> tags, and ListsTheConversations
    // expects the title "Fix the build" without them.
    write_text(world_.transcript("s-1", "c-work-app"),
               Json{{"cwd", workspace_.string()}}.dump() + "\n" +
                   transcript_line("user", "<user_query>Fix the build</user_query>", "input_text") + "\n" +
                   transcript_line("assistant", "Which one?") + "\n");
    write_text(world_.transcript("s-0", "d-old"), transcript_line("user", "older question") + "\n");
    // Backdating s-0 by an hour puts it second in the discovery order, after s-1.
    fs::last_write_time(world_.transcript("s-0", "d-old"),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // A default script so every test has a working runtime; calling runtime() again rewrites the
    // whole script, as AFailedRuntimeRunIsAFailedTask does.
    runtime(Json::array(
        {codebuddy_init(), codebuddy_assistant("from the runtime"), codebuddy_result("from the runtime")}));
  }

  // The runtime records its command line and what came on standard input, then plays `steps`.
  void runtime(Json steps) {
    // The recording steps come first, so arguments and input are on file even if a later step
    // fails. record_stdin reads input to its end, so the reply steps only play once the adapter
    // closes the runtime's standard input.
    Json all = Json::array({step("record_args", world_.file("runtime_args.jsonl").string()),
                            step("record_stdin", world_.file("stdin.txt").string())});
    for (auto& s : steps) all.push_back(std::move(s));
    // A single run matched by the file name "node", so the script plays only when the runtime is
    // started under that name.
    world_.script(Json::array({{{"program", "node"}, {"steps", std::move(all)}}}));
  }

  HostSession::Options program(EnvChanges extra = {}) const {
    EnvChanges env = world_.env();
    // Unset, so the default plugin is what gets tested; `extra` comes after it, and
    // ServesWorkBuddyByDefault shows that a later ZUR_PLUGIN_ID entry takes effect.
    env.emplace_back("ZUR_PLUGIN_ID", std::nullopt);
    for (auto& change : extra) env.push_back(std::move(change));
    return {.program = program_path("zur-workbuddy-adapter"), .env = std::move(env), .cwd = std::nullopt};
  }

  Json task(const Json& attachments = Json::array()) const {
    // The prompt ends in a blank line; prompt_with shows the attachment notice appended directly
    // after it.
    return {{"taskId", "t1"},           {"externalSessionId", "s-1"}, {"workspacePath", workspace_.string()},
            {"prompt", "Fix this\n\n"}, {"attachments", attachments}, {"permissionMode", "auto"}};
  }

  // Sends the task and gives the reply's result, after checking the two events.
  Json run(HostSession& session, const Json& params) {
    session.send(1, "conversation/send", params);
    // The reply to id 1 comes third, after task.started and the final event, whose method must
    // agree with the reply's status.
    EXPECT_EQ(session.read_message()["method"], "task.started");
    const Json final_event = session.read_message();
    const Json reply = session.read_message();
    EXPECT_EQ(final_event["method"],
              reply["result"]["status"] == "completed" ? "task.completed" : "task.failed");
    return reply["result"];
  }

  // The prompt of task() with `file` attached, as the agent gets it: the
  // file's canonical path (on Windows in its \\?\ form).
  static std::string prompt_with(const fs::path& file) {
    // A failed canonicalisation is reported by the expectation; value_or still gives a usable
    // string for the comparison.
    const auto canonical = platform::canonical(file);
    EXPECT_TRUE(canonical.has_value());
    return "Fix this\n\n用户已选择以下附件，请按需读取：\n- " + platform::path_text(canonical.value_or(file));
  }

  static Json completed(std::string_view text, std::string_view source, int attachments = 0) {
    return {{"taskId", "t1"},    {"status", "completed"},
            {"finalText", text}, {"externalSessionId", "s-1"},
            {"error", nullptr},  {"metadata", {{"source", source}, {"attachmentCount", attachments}}}};
  }

  WorkBuddyWorld world_;
  // Must stay declared after world_, because its initialiser calls world_.file() and members are
  // built in declaration order.
  fs::path workspace_ = world_.file("work");
};

TEST_F(WorkBuddyProgram, ServesWorkBuddyByDefault) {
  {
    HostSession session(program());
    session.send(1, "initialize");
    EXPECT_EQ(session.read_message()["result"]["capabilities"],
              Json({"session_import", "conversation_send", "task_start", "stream_events", "attachments",
                    "workspace_required"}));
    session.send(2, "health/check");
    EXPECT_EQ(session.read_message()["result"],
              Json({{"ok", true}, {"pluginId", "workbuddy"}, {"adapterAvailable", true}}));
    shut_down(session);
  }
  {
    // The id is trimmed and lower-cased: " CODEX " is served as "codex".
    HostSession session(program({{"ZUR_PLUGIN_ID", " CODEX "}}));
    session.send(1, "health/check");
    EXPECT_EQ(session.read_message()["result"]["pluginId"], "codex");
    shut_down(session);
  }
  // An empty ZUR_PLUGIN_ID is not treated as unset: the program exits with code 1 and names the
  // empty plugin, unlike the unset case above.
  const ProgramRun empty = run_with_input(program({{"ZUR_PLUGIN_ID", ""}}), "");
  EXPECT_EQ(empty.exit_code, 1u);
  EXPECT_EQ(empty.err, "unsupported integration plugin: \n");
}

TEST_F(WorkBuddyProgram, ListsTheConversations) {
  HostSession session(program());
  session.send(1, "sessions/discover", {{"limit", 10}});
  const Json reply = session.read_message();
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  const Json sessions = reply["result"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["external_session_id"], "s-1");
  EXPECT_EQ(sessions[0]["tool"], "workbuddy");
  EXPECT_EQ(sessions[0]["workspace_path"], workspace_.string());
  EXPECT_EQ(sessions[0]["project_name"], "work");
  EXPECT_EQ(sessions[0]["title"], "Fix the build");
  EXPECT_EQ(sessions[0]["messages"], Json::parse(R"([{"id":"s-1:1","role":"user","content":"Fix the build"},
                                                     {"id":"s-1:2","role":"assistant","content":"Which one?"}])"));
  EXPECT_EQ(sessions[1]["external_session_id"], "s-0");
  EXPECT_EQ(sessions[1]["workspace_path"], "D:\\old");

  session.send(2, "sessions/get", {{"externalSessionId", "s-0"}});
  EXPECT_EQ(session.read_message()["result"]["title"], "older question");
  session.send(3, "sessions/get", {{"externalSessionId", "nope"}});
  EXPECT_EQ(session.read_message()["result"], nullptr);
  shut_down(session);
}

TEST_F(WorkBuddyProgram, AReplyThroughTheDesktopAgent) {
  const FakeDesktopAgent agent(
      world_, "agent", "s-1",
      agent_routes(200, 202, world_.transcript("s-1", "c-work-app"), "from the desktop", 300));
  HostSession session(program());
  const fs::path file = world_.file("notes.txt");
  write_text(file, "notes");
  // One attachment gives attachmentCount 1, and the source names the desktop agent path.
  EXPECT_EQ(run(session, task(Json::array({file.string()}))),
            completed("from the desktop", "workbuddy_gui_internal_agent", 1));
  shut_down(session);

  const auto requests = agent.requests();
  // The second request is the prompt post; its body is the JSON prompt with the attachment's
  // canonical path.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/internal/agent");
  EXPECT_EQ(requests[1]["body"], Json({{"prompt", prompt_with(file)}}).dump());
  // Neither record exists, so when the desktop agent takes the prompt, neither the runtime nor the
  // desktop program is started.
  EXPECT_FALSE(fs::exists(world_.file("runtime_args.jsonl")));
  EXPECT_FALSE(fs::exists(world_.app_starts()));
}

TEST_F(WorkBuddyProgram, AReplyThroughTheRuntimeStartsTheDesktopProgramOnce) {
  // The agent refuses the post: the prompt goes to the runtime instead.
  const FakeDesktopAgent agent(world_, "agent", "s-1", agent_routes(200, 500));
  HostSession session(program());
  const fs::path file = world_.file("notes.txt");
  write_text(file, "notes");
  EXPECT_EQ(run(session, task(Json::array({file.string()}))),
            completed("from the runtime", "workbuddy_cli_session", 1));
  shut_down(session);

  // The runtime gets the prompt, attachment notice included, on standard input and not among its
  // arguments.
  EXPECT_EQ(read_file(world_.file("stdin.txt")), prompt_with(file));
  const auto runs = recorded(world_.file("runtime_args.jsonl"));
  ASSERT_EQ(runs.size(), 1u);
  // The session id and the workspace reach the runtime as arguments, after the CodeBuddy script
  // path.
  EXPECT_EQ(runs[0]["args"], Json({world_.codebuddy_script().string(), "--session-id", "s-1", "-p",
                                   "--output-format", "stream-json", "--add-dir", workspace_.string()}));
  // The desktop program was started and let go; it records its start on its own time.
  wait_until([&] { return !file_lines(world_.app_starts()).empty(); });
  const auto starts = recorded(world_.app_starts());
  ASSERT_EQ(starts.size(), 1u);
  // The desktop program is started bare, with no arguments.
  EXPECT_EQ(starts[0]["args"], Json::array());
  EXPECT_EQ(starts[0]["argv0"], world_.app().string());
}

TEST_F(WorkBuddyProgram, AFailedRuntimeRunIsAFailedTask) {
  // An error result after an assistant message: the task takes the result's text as its error, not
  // the assistant's.
  runtime(Json::array(
      {codebuddy_assistant("API Error: 401 Unauthorized"), codebuddy_error_result("Invalid API key")}));
  HostSession session(program());
  const Json result = run(session, task());
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["error"], "Invalid API key");
  EXPECT_EQ(result["metadata"]["source"], "workbuddy_cli_session");
  shut_down(session);
  // A failed runtime run does not start the desktop program, unlike a successful one.
  EXPECT_FALSE(fs::exists(world_.app_starts()));
}

}  // namespace
}  // namespace zur::test
