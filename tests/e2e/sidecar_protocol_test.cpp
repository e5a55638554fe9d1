// The general sidecar end to end over real pipes: start-up, framing, every
// method, session limits and conversation runs, against adapters defined for
// the tests (see test_sidecar/test_sidecar_main.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/host_session.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zur::test {
namespace {

using namespace std::chrono_literals;

// Every session in this file runs the program built for the tests rather than a shipped sidecar,
// with the given environment changes and no working directory of its own.
HostSession::Options test_sidecar(EnvChanges env) {
  return {.program = program_path("test_sidecar"), .env = std::move(env), .cwd = std::nullopt};
}

// The caller's extra changes come first and the plugin id is added last, so each test that uses
// this helper talks to the scripted "alpha" adapter, which lists sessions and echoes prompts.
HostSession::Options alpha(EnvChanges extra = {}) {
  extra.emplace_back("ZUR_PLUGIN_ID", "alpha");
  return test_sidecar(std::move(extra));
}

// The default id 9 matches the id in kShutdownReply; a shutdown frame with another id would not
// produce that reply.
std::string shutdown_frame(int id = 9) { return request_frame(id, "shutdown"); }
// Replies are compared byte for byte, so the keys are written here in the sorted order the sidecar
// emits (id, jsonrpc, result).
const std::string kShutdownReply = frame(R"({"id":9,"jsonrpc":"2.0","result":{"ok":true}})");

// One start-up case: an unset value is std::nullopt, and default_id, when present, becomes
// TEST_DEFAULT_PLUGIN_ID, which the test program hands to sidecar_main as its fallback id.
struct PluginIdCase {
  std::optional<std::string> value;
  std::optional<std::string> default_id;
  std::string expected_stderr;  // empty: starts and serves
  // Checked only when expected_stderr is empty, against the pluginId that health/check reports.
  std::string expected_id;
};

// A case either starts and serves, in which case it must answer health/check, accept shutdown,
// exit 0 and write nothing to stderr, or it must refuse at start-up with exit code 1, exactly the
// expected message and no stdout.
void check_plugin_id(const PluginIdCase& c) {
  SCOPED_TRACE(c.value.value_or("<unset>"));
  EnvChanges env = {{"ZUR_PLUGIN_ID", c.value}};
  if (c.default_id) env.emplace_back("TEST_DEFAULT_PLUGIN_ID", *c.default_id);
  // No request is sent before the branch, so on the failing path the program has to exit by
  // itself, without reading any input.
  HostSession session(test_sidecar(env));
  if (c.expected_stderr.empty()) {
    session.send(1, "health/check");
    const Json reply = session.read_message();
    EXPECT_EQ(reply["result"]["pluginId"], c.expected_id);
    EXPECT_EQ(reply["result"]["adapterAvailable"], true);
    session.send(2, "shutdown");
    // The shutdown reply is read before waiting, so the exit is awaited only after the program has
    // answered.
    session.read_message();
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.stderr_text(), "");
  } else {
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_EQ(session.stderr_text(), c.expected_stderr);
    EXPECT_EQ(session.stdout_rest(), "");
  }
}

TEST(SidecarStartup, PluginIdFromTheEnvironment) {
  // Ids are trimmed, including the ideographic space U+3000, and lower-cased, so " ALPHA " serves
  // as "alpha". An empty or blank value still counts as set: it is not replaced by the default and
  // is reported as an empty name. An unset value falls back to the default, and an explicit value
  // wins over it.
  const std::vector<PluginIdCase> cases = {
      {" ALPHA ", {}, "", "alpha"},
      {"\u3000Alpha\u3000", {}, "", "alpha"},
      {std::nullopt, {}, "ZUR_PLUGIN_ID is required\n", ""},
      {"", {}, "unsupported integration plugin: \n", ""},
      {"   ", "alpha", "unsupported integration plugin: \n", ""},
      {"Nope", {}, "unsupported integration plugin: nope\n", ""},
      {std::nullopt, "workbuddy", "", "workbuddy"},
      {"ALPHA", "workbuddy", "", "alpha"},
  };
  for (const PluginIdCase& c : cases) check_plugin_id(c);
}

TEST(SidecarStartup, PluginIdThatIsNotUnicodeCountsAsUnset) {
  // The skip is decided before any process starts, so on Windows neither case below runs.
  if (test::is_windows()) {
    GTEST_SKIP() << "a child's environment on Windows is UTF-16: bytes that are not UTF-8 cannot be handed "
                    "to it (read_env's \"not Unicode\" has its own test there)";
  }
  // A value that is not valid UTF-8 behaves like an unset variable: without a default the program
  // fails as "required", and with one it serves the default.
  check_plugin_id({"\xff", {}, "ZUR_PLUGIN_ID is required\n", ""});
  check_plugin_id({"\xff", "alpha", "", "alpha"});
}

TEST(SidecarStartup, ShippedProgramsRefuseWhatNoAdapterServes) {
  // The shipped programs carry no test adapters, so both of them must refuse at start-up; stdin is
  // empty and is never read.
  const ProgramRun required = run_with_input(
      {.program = program_path("zur-agent-adapter-sidecar"), .env = {{"ZUR_PLUGIN_ID", std::nullopt}}}, "");
  EXPECT_EQ(required.exit_code, 1u);
  EXPECT_EQ(required.err, "ZUR_PLUGIN_ID is required\n");

  const ProgramRun unknown = run_with_input(
      {.program = program_path("zur-workbuddy-adapter"), .env = {{"ZUR_PLUGIN_ID", " NoSuchAgent "}}}, "");
  EXPECT_EQ(unknown.exit_code, 1u);
  EXPECT_EQ(unknown.err, "unsupported integration plugin: nosuchagent\n");
  EXPECT_EQ(unknown.out, "");
}

TEST(SidecarFraming, HowInputEnds) {
  // Each case below runs a fresh alpha sidecar that gets the whole input at once, followed by the
  // end of input.
  const std::string body = R"({"jsonrpc":"2.0","id":9,"method":"shutdown"})";
  struct Case {
    std::string name;
    std::string input;
    std::uint32_t exit_code;
    std::string out;
    // "*" accepts any message of a single line; the check at the end of the loop enforces that
    // shape.
    std::string err;  // "*" = any non-empty text
  };
  // The end of input before any header has ended exits 0, but once a header promises a body, the
  // end of input is "early eof" with exit 1. Header names match without regard to case, and a
  // length that does not parse ("abc") is skipped for a later line. 16777217 is one byte over 16
  // MiB, and 8193 bytes is one over 8 KiB. A lone CR LF between frames is tolerated, but a blank
  // header block is read as a header without a length, after the first reply has already gone out.
  const std::vector<Case> cases = {
      {"no input at all", "", 0, "", ""},
      {"closed inside a header", "Content-Len", 0, "", ""},
      {"closed after a header", "Content-Length: 10\r\n\r\n", 1, "", "early eof\n"},
      {"closed inside a body", "Content-Length: 10\r\n\r\n{\"a\"", 1, "", "early eof\n"},
      {"name in lower case", "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0,
       kShutdownReply, ""},
      {"first qualifying length line wins",
       "Content-Length: abc\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0,
       kShutdownReply, ""},
      {"blank before the colon", "Content-Length : 2\r\n\r\n{}", 1, "", "missing Content-Length\n"},
      {"too long", "Content-Length: 16777217\r\n\r\n", 1, "", "protocol frame too large\n"},
      {"header without end", std::string(8193, 'x'), 1, "", "protocol header too large\n"},
      {"empty body", "Content-Length: 0\r\n\r\n", 1, "", "*"},
      {"not JSON", frame("hello"), 1, "", "*"},
      {"a notification", frame(R"({"jsonrpc":"2.0","method":"shutdown"})"), 1, "", "*"},
      {"id as text", frame(R"({"jsonrpc":"2.0","id":"9","method":"shutdown"})"), 1, "", "*"},
      {"negative id", frame(R"({"jsonrpc":"2.0","id":-9,"method":"shutdown"})"), 1, "", "*"},
      {"stray CR LF between frames", request_frame(1, "task/status") + "\r\n" + shutdown_frame(), 0,
       frame(R"({"id":1,"jsonrpc":"2.0","result":{"status":"unknown","taskId":""}})") + kShutdownReply, ""},
      {"stray blank header block", request_frame(1, "task/status") + "\r\n\r\n" + shutdown_frame(), 1,
       frame(R"({"id":1,"jsonrpc":"2.0","result":{"status":"unknown","taskId":""}})"),
       "missing Content-Length\n"},
      {"frames after shutdown are not read", shutdown_frame() + request_frame(2, "initialize"), 0,
       kShutdownReply, ""},
      {"array form", frame(R"(["1.0",9,"shutdown"])"), 0, kShutdownReply, ""},
      // The JSON library throws out_of_range, not a syntax error, for these.
      {"a number beyond a double", frame(R"({"jsonrpc":"2.0","id":1,"method":"detect","params":1e400})"), 1,
       "", "number overflow parsing '1e400'\n"},
      {"the same under a skipped key",
       frame(R"({"jsonrpc":"2.0","skipped":[1,{"n":-1e400}],"id":1,"method":"detect"})"), 1, "",
       "number overflow parsing '-1e400'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own process, so a failing case cannot leave state behind for the next
    // one.
    const ProgramRun got = run_with_input(alpha(), c.input);
    EXPECT_EQ(got.exit_code, c.exit_code);
    EXPECT_EQ(got.out, c.out);
    if (c.err == "*") {
      EXPECT_FALSE(got.err.empty());
      // The first line feed must be the last character, which gives one line of text ending in its
      // only line feed.
      EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
    } else {
      EXPECT_EQ(got.err, c.err);
    }
  }
}

TEST(SidecarDispatch, EveryMethod) {
  struct Case {
    std::string method;
    Json params;
    std::string reply;
  };
  // Method names are case-sensitive ("Initialize" is unsupported), and health/check and detect
  // give the same answer. task/status for an unknown id reports "unknown" with that id echoed.
  // sessions/get without params yields a null result rather than an error, whereas
  // conversation/send and task/start report a parse failure of their params.
  const std::vector<Case> cases = {
      {"initialize", Json::object(),
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":["session_import","conversation_send","task_start","stream_events","workspace_required"],"pluginVersion":"0.2.6","protocolVersion":"1.0.0"}})"},
      {"capabilities/list", nullptr,
       R"({"id":1,"jsonrpc":"2.0","result":["session_import","conversation_send","task_start","stream_events","workspace_required"]})"},
      {"health/check", nullptr,
       R"({"id":1,"jsonrpc":"2.0","result":{"adapterAvailable":true,"ok":true,"pluginId":"alpha"}})"},
      {"detect", nullptr,
       R"({"id":1,"jsonrpc":"2.0","result":{"adapterAvailable":true,"ok":true,"pluginId":"alpha"}})"},
      {"task/status", Json{{"taskId", "never"}},
       R"({"id":1,"jsonrpc":"2.0","result":{"status":"unknown","taskId":"never"}})"},
      {"task/cancel", Json{{"taskId", "t"}},
       R"({"error":{"code":-32000,"message":"当前迁移 sidecar 不支持取消，请使用支持 task_cancel 的新版插件"},"id":1,"jsonrpc":"2.0"})"},
      {"client/configure", Json::object(),
       R"({"error":{"code":-32000,"message":"当前插件不支持客户端配置"},"id":1,"jsonrpc":"2.0"})"},
      {"Initialize", nullptr,
       R"({"error":{"code":-32000,"message":"unsupported method: Initialize"},"id":1,"jsonrpc":"2.0"})"},
      {"sessions/get", nullptr, R"({"id":1,"jsonrpc":"2.0","result":null})"},
      {"conversation/send", Json{{"taskId", "t"}},
       R"({"error":{"code":-32000,"message":"missing field `externalSessionId`"},"id":1,"jsonrpc":"2.0"})"},
      {"task/start", nullptr,
       R"({"error":{"code":-32000,"message":"invalid type: null, expected struct TaskRequest"},"id":1,"jsonrpc":"2.0"})"},
      {"shutdown", Json{{"now", true}}, R"({"id":1,"jsonrpc":"2.0","result":{"ok":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    HostSession session(alpha());
    session.send(1, c.method, c.params);
    EXPECT_EQ(session.read_body(), c.reply);
    // Closing stdin at a frame boundary stands in for shutdown; as in "no input at all", this ends
    // the program with code 0.
    session.close_stdin();
    EXPECT_EQ(session.wait_exit(), 0);
  }
}

TEST(SidecarFraming, FailedWriteEndsTheProgram) {
  HostSession session(alpha());
  // Stdout is closed before the request, so writing the reply fails; the program must exit 1 and
  // state the cause on stderr.
  session.close_stdout();
  session.send(1, "initialize");
  EXPECT_EQ(session.wait_exit(), 1);
  EXPECT_FALSE(session.stderr_text().empty());
}

TEST(SidecarDispatch, ReadOnlyAgentAdvertisesNoSending) {
  HostSession session(test_sidecar({{"ZUR_PLUGIN_ID", "readonly"}}));
  session.send(1, "capabilities/list");
  EXPECT_EQ(session.read_body(),
            R"({"id":1,"jsonrpc":"2.0","result":["session_import","workspace_required"]})");
  // Although sending is not advertised, conversation/send is still taken as a run, and the refusal
  // arrives as a failed run: task.started, then an event carrying the error, then a reply with
  // status "failed".
  session.send(2, "conversation/send",
               {{"taskId", "t1"},
                {"externalSessionId", "s"},
                {"workspacePath", "/w"},
                {"prompt", "hi"},
                {"permissionMode", "auto"}});
  EXPECT_EQ(session.read_message()["method"], "task.started");
  const Json failed = session.read_message();
  EXPECT_EQ(failed["params"]["payload"]["error"], "readonly sessions are read-only on mobile");
  EXPECT_EQ(session.read_message()["result"]["status"], "failed");
}

TEST(SidecarSessions, DiscoverLimits) {
  struct Case {
    Json params;
    std::size_t expected;
  };
  // A missing limit gives 20, 0 is raised to 1, and 1000 is cut to 500. Text, negative, fractional
  // and array params all fall back to 20. The 600 records make sure a cap is never hidden by a
  // shortage of records.
  const std::vector<Case> cases = {
      {nullptr, 20},
      {Json{{"limit", 0}}, 1},
      {Json{{"limit", 3}}, 3},
      {Json{{"limit", 499}}, 499},
      {Json{{"limit", 1000}}, 500},
      {Json{{"limit", "5"}}, 20},
      {Json{{"limit", -3}}, 20},
      {Json{{"limit", 7.0}}, 20},
      {Json::array({5}), 20},
  };
  HostSession session(alpha({{"TEST_SESSION_COUNT", "600"}}));
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    session.send(id, "sessions/discover", c.params);
    const Json reply = session.read_message();
    // One session serves every case, so the increasing id is what pairs each reply with its
    // request.
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["result"].size(), c.expected);
    ++id;
  }
}

TEST(SidecarSessions, RecordsAndLookup) {
  HostSession session(alpha());
  session.send(1, "sessions/discover", {{"limit", 1}});
  // The record comes out with snake_case keys in sorted order, and its single message id is the
  // session id followed by ":1".
  EXPECT_EQ(
      session.read_body(),
      R"({"id":1,"jsonrpc":"2.0","result":[{"external_session_id":"s0","messages":[{"content":"hi","id":"s0:1","role":"user"}],"project_name":"proj","status":"active","title":"title s0","tool":"alpha","workspace_path":"/work/proj"}]})");
  session.send(2, "sessions/get", {{"externalSessionId", "s2"}});
  EXPECT_EQ(session.read_message()["result"]["external_session_id"], "s2");
  // Lookup is exact: unlike the plugin id, " s2" is not trimmed and finds nothing, which gives a
  // null result.
  session.send(3, "sessions/get", {{"externalSessionId", " s2"}});
  EXPECT_EQ(session.read_message()["result"], nullptr);
}

TEST(SidecarSessions, ReaderFailureIsAnErrorReply) {
  HostSession session(alpha({{"TEST_DISCOVER_ERROR", "stream did not contain valid UTF-8"}}));
  // Reusing id 1 is fine here, because each reply is read before the next request is sent; both
  // methods pass the listing's failure text through as a -32000 error.
  for (const char* method : {"sessions/discover", "sessions/get"}) {
    session.send(1, method);
    EXPECT_EQ(
        session.read_body(),
        R"({"error":{"code":-32000,"message":"stream did not contain valid UTF-8"},"id":1,"jsonrpc":"2.0"})");
  }
}

// Builds conversation/send and task/start params for session "ext-1" in workspace "/w"; a null
// attachments argument leaves the key out entirely rather than sending null.
Json task_request(const std::string& task_id, const std::string& prompt, Json attachments = nullptr) {
  Json params{{"taskId", task_id},
              {"externalSessionId", "ext-1"},
              {"workspacePath", "/w"},
              {"prompt", prompt},
              {"permissionMode", "auto"}};
  if (!attachments.is_null()) params["attachments"] = std::move(attachments);
  return params;
}

TEST(SidecarConversation, StartedThenFinalThenReply) {
  struct Case {
    std::string prompt;
    std::string final_event;
    std::string reply_result;
  };
  // The prompt's blanks and line feed are echoed unchanged. "fail:" gives task.failed with empty
  // finalText and empty metadata. For "status:Completed:x", the rest "Completed:x" splits at its
  // colon into status "Completed" and error "x"; since that status is not "completed", the event
  // becomes task.failed, yet the status is kept as given. An error alongside "completed" still
  // counts as completed.
  const std::vector<Case> cases = {
      {"  a word\n",
       R"({"jsonrpc":"2.0","method":"task.completed","params":{"eventType":"task.completed","payload":{"error":null,"status":"completed"},"sequence":2,"taskId":"t1"}})",
       R"({"error":null,"externalSessionId":"ext-1","finalText":"echo:  a word\n","metadata":{"attachmentCount":0,"source":"test_source"},"status":"completed","taskId":"t1"})"},
      {"fail:agent exploded",
       R"({"jsonrpc":"2.0","method":"task.failed","params":{"eventType":"task.failed","payload":{"error":"agent exploded","status":"failed"},"sequence":2,"taskId":"t1"}})",
       R"({"error":"agent exploded","externalSessionId":"ext-1","finalText":"","metadata":{},"status":"failed","taskId":"t1"})"},
      {"status:completed:noted",
       R"({"jsonrpc":"2.0","method":"task.completed","params":{"eventType":"task.completed","payload":{"error":"noted","status":"completed"},"sequence":2,"taskId":"t1"}})",
       R"({"error":"noted","externalSessionId":"ext-1","finalText":"partial","metadata":{"attachmentCount":0,"source":"test_source"},"status":"completed","taskId":"t1"})"},
      {"status:Completed:x",
       R"({"jsonrpc":"2.0","method":"task.failed","params":{"eventType":"task.failed","payload":{"error":"x","status":"Completed"},"sequence":2,"taskId":"t1"}})",
       R"({"error":"x","externalSessionId":"ext-1","finalText":"partial","metadata":{"attachmentCount":0,"source":"test_source"},"status":"Completed","taskId":"t1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    HostSession session(alpha());
    session.send(1, "conversation/send", task_request("t1", c.prompt));
    EXPECT_EQ(
        session.read_body(),
        R"({"jsonrpc":"2.0","method":"task.started","params":{"eventType":"task.started","payload":{},"sequence":1,"taskId":"t1"}})");
    // The final event always carries sequence 2, after task.started's 1, and comes before the
    // reply to the request.
    EXPECT_EQ(session.read_body(), c.final_event);
    EXPECT_EQ(session.read_body(), R"({"id":1,"jsonrpc":"2.0","result":)" + c.reply_result + "}");
    // task/status answers exactly what the reply carried.
    session.send(2, "task/status", {{"taskId", "t1"}});
    EXPECT_EQ(session.read_body(), R"({"id":2,"jsonrpc":"2.0","result":)" + c.reply_result + "}");
  }
}

TEST(SidecarConversation, RequestsWaitForTheRunningTask) {
  HostSession session(alpha());
  // Both requests are written at once; the second is read only after the run.
  session.send_raw(request_frame(1, "task/start", task_request("t1", "sleep:200")) +
                   request_frame(2, "task/status", {{"taskId", "t1"}}));
  // Since the status request is read only after the run, it sees "completed" and never a running
  // task, and all three messages of the run arrive before its reply.
  EXPECT_EQ(session.read_message()["method"], "task.started");
  EXPECT_EQ(session.read_message()["method"], "task.completed");
  EXPECT_EQ(session.read_message()["id"], 1);
  const Json status = session.read_message();
  EXPECT_EQ(status["id"], 2);
  EXPECT_EQ(status["result"]["status"], "completed");
}

TEST(SidecarConversation, SecondRunWithTheSameIdReplacesTheFirst) {
  HostSession session(alpha());
  for (const char* prompt : {"first", "second"}) {
    session.send(1, "conversation/send", task_request("same", prompt));
    // Each run yields three messages (started, final event, reply), and they are read and dropped
    // here so that the next request starts clean.
    for (int i = 0; i < 3; ++i) session.read_message();
  }
  session.send(2, "task/status", {{"taskId", "same"}});
  // The stored result for a task id is the latest run's, so the status reports the echo of
  // "second".
  EXPECT_EQ(session.read_message()["result"]["finalText"], "echo:second");
}

TEST(SidecarConversation, AvailabilityIsAskedAgainForEveryRun) {
  TempDir dir;
  const std::string toggle = (dir.path() / "available").string();
  HostSession session(test_sidecar({{"ZUR_PLUGIN_ID", "toggle"}, {"TEST_TOGGLE_FILE", toggle}}));
  session.send(1, "capabilities/list");
  // At first the toggle file does not exist, so sending is not advertised.
  EXPECT_EQ(session.read_message()["result"], Json::array({"session_import", "workspace_required"}));
  // The file is created while the same process keeps running; the successful run that follows
  // shows that availability was not fixed at start-up.
  dir.write("available", "");
  session.send(2, "conversation/send", task_request("t", "hi"));
  session.read_message();
  EXPECT_EQ(session.read_message()["method"], "task.completed");
  EXPECT_EQ(session.read_message()["result"]["finalText"], "echo:hi");
}

TEST(SidecarConversation, Attachments) {
  TempDir dir;
  const auto file = dir.write("notes.txt", "x");
  // The skip is checked after the file is written but before the link is made, because platforms
  // that cannot make links cannot run the link case.
  if (auto reason = test::symlink_skip_reason()) GTEST_SKIP() << *reason;
  std::filesystem::create_symlink(file, dir.path() / "link.txt");
  const std::string canonical = std::filesystem::canonical(file).string();
  const std::string folder = dir.path().string();
  const std::string heading = "用户已选择以下附件，请按需读取：";
  struct Case {
    std::string plugin;
    std::string prompt;
    Json attachments;
    std::string error;  // empty: the run goes ahead
    std::string composed;
  };
  // "alpha" does not take attachments: any non-empty list is refused with an error reply, but an
  // empty list passes with the prompt unchanged. "workbuddy" refuses relative paths, folders and
  // missing files, naming the path as given. Accepted paths are resolved to their canonical target
  // and listed under the heading, one "\n- " line each. Duplicates are kept, so an empty prompt
  // with two copies becomes the heading followed by two lines.
  const std::vector<Case> cases = {
      {"alpha", "hi", Json::array({file.string()}), "该智能体插件暂不支持附件", ""},
      {"alpha", "hi", Json::array(), "", "hi"},
      {"workbuddy", "hi", Json::array({"notes.txt"}), "附件不存在或不是绝对文件路径：notes.txt", ""},
      {"workbuddy", "hi", Json::array({folder}), "附件不存在或不是绝对文件路径：" + folder, ""},
      {"workbuddy", "hi", Json::array({folder + "/missing"}),
       "附件不存在或不是绝对文件路径：" + folder + "/missing", ""},
      // The system would read the path only up to the NUL, which is notes.txt.
      {"workbuddy", "hi", Json::array({file.string() + std::string("\0/not/there", 11)}),
       "附件不存在或不是绝对文件路径：" + file.string() + std::string("\0/not/there", 11), ""},
      {"workbuddy", "Fix this\n\n", Json::array({(dir.path() / "link.txt").string()}), "",
       "Fix this\n\n" + heading + "\n- " + canonical},
      {"workbuddy", "", Json::array({file.string(), file.string()}), "",
       heading + "\n- " + canonical + "\n- " + canonical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin + " " + c.attachments.dump());
    HostSession session(test_sidecar({{"ZUR_PLUGIN_ID", c.plugin}}));
    session.send(1, "conversation/send", task_request("t", c.prompt, c.attachments));
    const Json first = session.read_message();
    // A refused attachment list is an error reply to the request itself, with no task.started
    // before it.
    if (!c.error.empty()) {
      EXPECT_EQ(first["error"]["message"], c.error);
      continue;
    }
    EXPECT_EQ(first["method"], "task.started");
    // Drops the final event; the reply carries what is checked.
    session.read_message();
    const Json reply = session.read_message();
    EXPECT_EQ(reply["result"]["finalText"], "echo:" + c.composed);
    // The count is the number of attachments given, duplicates included.
    EXPECT_EQ(reply["result"]["metadata"]["attachmentCount"], c.attachments.size());
  }
}

TEST(SidecarConversation, WorkbuddyDefaultAdvertisesAttachments) {
  // With ZUR_PLUGIN_ID unset, the default picks "workbuddy", whose attachment support adds
  // "attachments" to the list, placed before "workspace_required"; alpha's list in EveryMethod
  // does not contain it.
  HostSession session(
      test_sidecar({{"ZUR_PLUGIN_ID", std::nullopt}, {"TEST_DEFAULT_PLUGIN_ID", "workbuddy"}}));
  session.send(1, "initialize");
  EXPECT_EQ(session.read_message()["result"]["capabilities"],
            Json::array({"session_import", "conversation_send", "task_start", "stream_events", "attachments",
                         "workspace_required"}));
}

}  // namespace
}  // namespace zur::test
