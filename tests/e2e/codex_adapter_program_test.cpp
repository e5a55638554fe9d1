// zur-codex-adapter end to end over real pipes, with the fake agent standing
// in for Codex: its header rule, its methods, concurrent task runs, cancelling
// and shutting down while runs are in progress.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/codex_fake.h"
#include "support/codex_session_log.h"
#include "support/fake_agent_setup.h"
#include "support/host_session.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/test_profile.h"
#include "support/wait_until.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How Codex is installed: the program itself, or behind a launcher that
// starts it as its child (npm's Node script, cmd.exe running codex.cmd).
enum class Install { Direct, BehindLauncher };

// A private world for one program: a bin folder whose "codex" is the fake
// agent, a profile folder, a workspace and the script the fake plays.
class CodexWorld {
 public:
  // Creates empty-bin, the PATH that options(false) uses when there must be no agent to find. It
  // also writes a script at once, so the fake has one even if a test never calls script().
  explicit CodexWorld(Install install = Install::Direct) {
    fs::create_directories(workspace());
    fs::create_directories(dir_.path() / "empty-bin");
    if (install == Install::BehindLauncher) {
      install_fake_agent_behind_launcher(bin(), "codex");
    } else {
      install_fake_agent(bin(), "codex");
    }
    script(Json::array());
  }

  // The folder the fake agent is installed in; options() puts only this folder on PATH.
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path home() const { return profile_.path(); }
  fs::path workspace() const { return dir_.path() / "workspace"; }
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  // The executable path that detect and health/check are expected to report.
  std::string codex_path() const { return (bin() / "codex").string(); }

  // The fake's runs, tried in order; a passing "--version" run comes first.
  void script(Json runs) {
    // Each call rewrites script.json as a whole, so the runs of an earlier call are dropped.
    Json all = Json::array({version_run()});
    for (auto& run : runs) all.push_back(std::move(run));
    write_fake_script(file("script.json"), Json{{"runs", all}});
  }

  // With with_codex false, PATH names only empty-bin. CODEX_BIN and ZURDEX_CODEX_MODEL are given
  // no value, and profile_.env() points the home at the test profile.
  HostSession::Options options(bool with_codex = true) const {
    return {.program = program_path("zur-codex-adapter"),
            .env = {{"PATH", (with_codex ? bin() : dir_.path() / "empty-bin").string()},
                    profile_.env(),
                    {"CODEX_BIN", std::nullopt},
                    {"ZURDEX_CODEX_MODEL", std::nullopt},
                    fake_script_env(file("script.json"))},
            .cwd = std::nullopt};
  }

  // An empty session id asks for a fresh run; any other id asks for a resume. permissionMode is
  // always "default" here.
  Json task(const std::string& task_id, const std::string& prompt, const std::string& session = "") const {
    return {{"taskId", task_id},
            {"externalSessionId", session},
            {"workspacePath", workspace().string()},
            {"prompt", prompt},
            {"permissionMode", "default"}};
  }

 private:
  TempDir dir_;
  TestProfile profile_;
};

// An exec run chosen by its prompt (the last argument).
// An exec run told apart by the prompt it reads on standard input.
Json exec_run(const std::string& prompt, Json steps) {
  // Matches a run whose arguments contain "exec" and whose standard input is exactly this prompt,
  // so several exec runs in one script are kept apart.
  return {{"match", {"exec"}}, {"stdin", prompt}, {"steps", std::move(steps)}};
}

// Lines that Codex's event reading passes over, more than a pipe holds: once
// the fake has written them all, the run has read what came before them.
// Few and long, so that passing over them costs little.
Json read_past() {
  // 64 lines of 16 KiB, 1 MiB of dots in all. Steps placed after this only run once the reader has
  // taken in most of it.
  return {{"repeat", 64}, {"steps", Json::array({{{"stdout", std::string(16 * 1024, '.')}}})}};
}

// The next `count` messages, by method for notifications and as "reply ID"
// for replies: for messages that may come in any order.
std::map<std::string, Json> read_messages(HostSession& session, int count) {
  // A later message with the same key replaces an earlier one, so each key has to occur at most
  // once among the `count` messages.
  std::map<std::string, Json> seen;
  for (int i = 0; i < count; ++i) {
    const Json message = session.read_message();
    // A reply's id is dumped as JSON, so the reply to request 2 is stored as "reply 2".
    seen[message.contains("method") ? message["method"].get<std::string>()
                                    : "reply " + message["id"].dump()] = message;
  }
  return seen;
}

// The capabilities request as raw bytes, 53 long. The tests frame it themselves to try out
// headers.
const std::string kCapabilitiesBody = R"({"jsonrpc":"2.0","id":1,"method":"capabilities/list"})";
// Compared byte for byte, so the key order id, jsonrpc, result is part of what is tested.
const std::string kCapabilitiesReply =
    R"({"id":1,"jsonrpc":"2.0","result":["session_import","conversation_send","task_start","task_resume",)"
    R"("task_cancel","stream_events","workspace_required"]})";
// Matches request_frame(9, "shutdown"), which almost every case sends last.
const std::string kShutdownReply = R"({"id":9,"jsonrpc":"2.0","result":{"ok":true}})";

// Runs the program over the whole input, closed after it.
TEST(CodexAdapterFraming, HeaderRuleAndLimits) {
  // A single world serves every case, since each run_with_input starts a fresh process on the same
  // options.
  CodexWorld world;
  const std::string length = std::to_string(kCapabilitiesBody.size());
  const std::string shutdown = request_frame(9, "shutdown");
  const std::string answered = frame(kCapabilitiesReply) + frame(kShutdownReply);
  // Pads a header with an extra line so that it is `total` bytes long with its blank line.
  const auto padded_header = [&](std::size_t total) {
    // head is "Content-Length: 53\r\nX-Pad: ", 27 bytes. For 8193 this adds 8193 − 27 − 4 = 8162
    // p's, and the closing "\r\n\r\n" brings the header to exactly 8193 bytes.
    std::string head = "Content-Length: " + length + "\r\nX-Pad: ";
    head += std::string(total - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string input;
    std::uint32_t exit_code;
    std::string out;
    std::string err;
  };
  // These cases show the following. The header name is matched exactly and is case sensitive. The
  // value may carry blanks and a plus sign. The first length line decides, even when it is bad. A
  // complete header of 8193 bytes is read, while 8193 bytes without an end ("Content-Length:
  // 5\r\n" is 19 of them) are refused. Bodies are limited to 16 MiB. Every failure exits with 1
  // and one line on stderr, and only replies written before it appear on stdout.
  const std::vector<Case> cases = {
      {"no blank after the colon", "Content-Length:" + length + "\r\n\r\n" + kCapabilitiesBody + shutdown, 0,
       answered, ""},
      {"blanks and a plus sign", "Content-Length:   +" + length + "  \r\n\r\n" + kCapabilitiesBody + shutdown,
       0, answered, ""},
      {"other header lines are ignored",
       "Content-Type: json\r\nContent-Length: " + length + "\r\n\r\n" + kCapabilitiesBody + shutdown, 0,
       answered, ""},
      {"a header of 8193 bytes that ends with its blank line",
       padded_header(8193) + kCapabilitiesBody + shutdown, 0, answered, ""},
      {"lower case name", "content-length: " + length + "\r\n\r\n" + kCapabilitiesBody + shutdown, 1, "",
       "missing Content-Length\n"},
      {"upper case name", "CONTENT-LENGTH: " + length + "\r\n\r\n" + kCapabilitiesBody + shutdown, 1, "",
       "missing Content-Length\n"},
      {"blank before the colon", "Content-Length : " + length + "\r\n\r\n" + kCapabilitiesBody + shutdown, 1,
       "", "missing Content-Length\n"},
      {"the first length line decides",
       "Content-Length: 1x\r\nContent-Length: " + length + "\r\n\r\n" + kCapabilitiesBody + shutdown, 1, "",
       "invalid digit found in string\n"},
      {"an empty value", "Content-Length:  \r\nContent-Length: " + length + "\r\n\r\n" + kCapabilitiesBody, 1,
       "", "cannot parse integer from empty string\n"},
      {"a value beyond 64 bits", "Content-Length: 99999999999999999999\r\n\r\n", 1, "",
       "number too large to fit in target type\n"},
      {"the overflow comes before a letter", "Content-Length: 99999999999999999999x\r\n\r\n", 1, "",
       "number too large to fit in target type\n"},
      {"a body above 16 MiB", "Content-Length: 16777217\r\n\r\n", 1, "", "protocol frame too large\n"},
      {"8193 header bytes without the blank line", "Content-Length: 5\r\n" + std::string(8193 - 19, 'h'), 1,
       "", "protocol header too large\n"},
      {"a stray blank line between frames", frame(kCapabilitiesBody) + "\r\n\r\n" + shutdown, 1,
       frame(kCapabilitiesReply), "missing Content-Length\n"},
      {"end of input after the last reply", frame(kCapabilitiesBody), 1, frame(kCapabilitiesReply),
       "unexpected end of file\n"},
      {"end of input before anything", "", 1, "", "unexpected end of file\n"},
      {"end of input inside a header", "Content-Len", 1, "", "unexpected end of file\n"},
      {"end of input inside a body", "Content-Length: 10\r\n\r\n{}", 1, "", "early eof\n"},
  };
  // SCOPED_TRACE names the failing case, as all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun finished = run_with_input(world.options(), c.input);
    EXPECT_EQ(finished.exit_code, c.exit_code);
    EXPECT_EQ(finished.out, c.out);
    EXPECT_EQ(finished.err, c.err);
  }
}

TEST(CodexAdapterFraming, BodiesThatAreNoRequestEndTheProgramWithoutAReply) {
  CodexWorld world;
  // These are not requests: an empty body, a request without an id, a string id, a negative id,
  // text after the object, and a NUL byte followed by text.
  const std::vector<std::string> bodies = {
      "",
      R"({"jsonrpc":"2.0","method":"initialize"})",
      R"({"jsonrpc":"2.0","id":"1","method":"initialize"})",
      R"({"jsonrpc":"2.0","id":-1,"method":"initialize"})",
      R"({"jsonrpc":"2.0","id":1,"method":"initialize"} x)",
      // The JSON library alone would stop reading at the NUL byte.
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})") + '\0' + "x",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // The shutdown frame after the bad body must never be reached: stdout stays empty.
    const ProgramRun finished = run_with_input(world.options(), frame(body) + request_frame(9, "shutdown"));
    EXPECT_EQ(finished.exit_code, 1u);
    EXPECT_EQ(finished.out, "");
    EXPECT_FALSE(finished.err.empty());
    // Whatever the message is, stderr ends with a newline.
    EXPECT_EQ(finished.err.back(), '\n');
  }
}

// A number that no double holds makes the JSON library throw something other
// than a syntax error; wherever it stands, the body simply does not decode.
TEST(CodexAdapterFraming, ANumberBeyondADoubleIsADecodeFailure) {
  CodexWorld world;
  // The overflow is fatal whether it sits in params or in a field no method reads.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"detect","params":1e400})", "number overflow parsing '1e400'\n"},
      {R"({"jsonrpc":"2.0","ignored":{"x":[-1e400]},"id":1,"method":"detect"})",
       "number overflow parsing '-1e400'\n"},
  };
  for (const auto& [body, err] : cases) {
    SCOPED_TRACE(body);
    const ProgramRun finished = run_with_input(world.options(), frame(body) + request_frame(9, "shutdown"));
    EXPECT_EQ(finished.exit_code, 1u);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, err);
  }
}

TEST(CodexAdapterFraming, TheLargestBodyIsRead) {
  CodexWorld world;
  // Spaces after the object pad the body to 16777216 bytes, exactly the limit; one more byte is
  // refused in HeaderRuleAndLimits.
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"capabilities/list"})";
  body.resize(16777216, ' ');
  const ProgramRun finished = run_with_input(
      world.options(), "Content-Length: 16777216\r\n\r\n" + body + request_frame(9, "shutdown"));
  EXPECT_EQ(finished.exit_code, 0u);
  EXPECT_EQ(finished.out, frame(kCapabilitiesReply) + frame(kShutdownReply));
}

TEST(CodexAdapterMethods, FixedAnswersAndUnknownTasks) {
  CodexWorld world;
  HostSession session(world.options());
  struct Case {
    std::string method;
    Json params;
    std::string reply;  // the whole body
  };
  // These fixed answers show several rules. initialize reports the capabilities with the plugin
  // and protocol versions. detect and health/check give the same installed status. Unknown
  // methods, including "Initialize" spelled with a capital, get error -32000. An unknown task
  // reads as "unknown" or not cancelled, and a taskId that is not a string comes back as "".
  const std::vector<Case> cases = {
      {"initialize", nullptr,
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":["session_import","conversation_send","task_start",)"
       R"("task_resume","task_cancel","stream_events","workspace_required"],"pluginVersion":"0.2.6",)"
       R"("protocolVersion":"1.0.0"}})"},
      {"detect", nullptr,
       R"({"id":1,"jsonrpc":"2.0","result":{"code":"codex","error":null,"executable":)" +
           Json(world.codex_path()).dump() + R"(,"name":"Codex","status":"installed","version":null}})"},
      {"health/check", Json::object(),
       R"({"id":1,"jsonrpc":"2.0","result":{"code":"codex","error":null,"executable":)" +
           Json(world.codex_path()).dump() + R"(,"name":"Codex","status":"installed","version":null}})"},
      {"client/configure", nullptr,
       R"({"error":{"code":-32000,"message":"unsupported method: client/configure"},"id":1,"jsonrpc":"2.0"})"},
      {"Initialize", nullptr,
       R"({"error":{"code":-32000,"message":"unsupported method: Initialize"},"id":1,"jsonrpc":"2.0"})"},
      {"task/status", nullptr, R"({"id":1,"jsonrpc":"2.0","result":{"status":"unknown","taskId":""}})"},
      {"task/status",
       {{"taskId", "never"}},
       R"({"id":1,"jsonrpc":"2.0","result":{"status":"unknown","taskId":"never"}})"},
      {"task/cancel",
       {{"taskId", "never"}},
       R"({"id":1,"jsonrpc":"2.0","result":{"cancelled":false,"taskId":"never"}})"},
      {"task/cancel",
       {{"taskId", 5}},
       R"({"id":1,"jsonrpc":"2.0","result":{"cancelled":false,"taskId":""}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Request id 1 is reused on every case: each reply is read before the next send, so the
    // replies cannot be confused.
    session.send(1, c.method, c.params);
    EXPECT_EQ(session.read_body().value_or("<none>"), c.reply);
  }
  // The array form of a request is answered too.
  session.send_raw(frame(R"(["1.0",4,"capabilities/list"])"));
  EXPECT_EQ(session.read_message()["id"], 4);
  // Parameters of shutdown are ignored, and after its reply the program ends with nothing more on
  // stdout or stderr.
  session.send(9, "shutdown", {{"anything", true}});
  EXPECT_EQ(session.read_body().value_or("<none>"), kShutdownReply);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.stdout_rest(), "");
  EXPECT_EQ(session.stderr_text(), "");
}

TEST(CodexAdapterMethods, DetectWithoutCodex) {
  CodexWorld world;
  // PATH names only empty-bin, so the search finds nothing and executable is null.
  HostSession session(world.options(/*with_codex=*/false));
  session.send(3, "detect");
  EXPECT_EQ(session.read_body().value_or("<none>"),
            R"({"id":3,"jsonrpc":"2.0","result":{"code":"codex","error":"codex command not found",)"
            R"("executable":null,"name":"Codex","status":"not_installed","version":null}})");
}

// The header's cwd is /w/<id>, and the expected project_name equals the id, the last part of that
// path.
std::string session_log(const std::string& id, const std::string& user_text) {
  return codex::log_of({codex::header(id, "/w/" + id), codex::message("user", user_text)});
}

TEST(CodexAdapterMethods, SessionsDiscoverAndGet) {
  CodexWorld world;
  const fs::path root = world.home() / ".codex" / "sessions";
  // Three logs in one subfolder of ~/.codex/sessions, each with one user message.
  for (int k = 0; k < 3; ++k) {
    fs::create_directories(root / "2025");
    std::ofstream(root / "2025" / ("s" + std::to_string(k) + ".jsonl"))
        << session_log("s" + std::to_string(k), "hi");
  }
  HostSession session(world.options());
  // A limit of 0 still yields one session, and the string "2" yields all three.
  session.send(1, "sessions/discover", {{"limit", 0}});
  EXPECT_EQ(session.read_message()["result"].size(), 1u);
  session.send(2, "sessions/discover", {{"limit", "2"}});
  EXPECT_EQ(session.read_message()["result"].size(), 3u);
  // The id is padded with blanks, yet "s1" is found; the first message's id is "s1:1".
  session.send(3, "sessions/get", {{"externalSessionId", "  s1 "}});
  const Json found = session.read_message();
  EXPECT_EQ(found["result"]["external_session_id"], "s1");
  EXPECT_EQ(found["result"]["project_name"], "s1");
  EXPECT_EQ(found["result"]["messages"][0]["id"], "s1:1");
  session.send(4, "sessions/get", {{"externalSessionId", "s9"}});
  EXPECT_EQ(session.read_body().value_or("<none>"), R"({"id":4,"jsonrpc":"2.0","result":null})");

  // A log that cannot be read: a blank id still answers null without
  // reading, while a listing ends the program.
  std::ofstream(root / "bad.jsonl") << "\xff\xfe\n";
  session.send(5, "sessions/get", {{"externalSessionId", " "}});
  EXPECT_EQ(session.read_body().value_or("<none>"), R"({"id":5,"jsonrpc":"2.0","result":null})");
  // Listing reads every log, so the bad one ends the program with exit 1 and its decode error, and
  // no reply is sent.
  session.send(6, "sessions/discover");
  EXPECT_EQ(session.wait_exit(), 1);
  EXPECT_EQ(session.stdout_rest(), "");
  EXPECT_EQ(session.stderr_text(), "stream did not contain valid UTF-8\n");
}

TEST(CodexAdapterMethods, SessionsOfAProfileWithoutCodex) {
  CodexWorld world;
  HostSession session(world.options());
  // The profile has no .codex folder: the listing is empty and every lookup is null, with no
  // error.
  session.send(1, "sessions/discover");
  EXPECT_EQ(session.read_body().value_or("<none>"), R"({"id":1,"jsonrpc":"2.0","result":[]})");
  session.send(2, "sessions/get", {{"externalSessionId", "s1"}});
  EXPECT_EQ(session.read_body().value_or("<none>"), R"({"id":2,"jsonrpc":"2.0","result":null})");
}

// The three messages of one run, checked for their order and agreement;
// yields the result.
Json expect_run_messages(HostSession& session, std::uint64_t request_id, const std::string& task_id) {
  // The two events of a run carry sequence 1 and 2. The started payload is empty, and the final
  // payload equals the result of the reply, which comes last.
  const Json started = session.read_message();
  EXPECT_EQ(started, Json({{"jsonrpc", "2.0"},
                           {"method", "task.started"},
                           {"params",
                            {{"eventType", "task.started"},
                             {"taskId", task_id},
                             {"sequence", 1},
                             {"payload", Json::object()}}}}));
  const Json final_event = session.read_message();
  const Json reply = session.read_message();
  EXPECT_EQ(reply["id"], request_id);
  const Json& result = reply["result"];
  // Only "completed" leads to task.completed; "failed" and "interrupted" both expect task.failed.
  const std::string expected_event = result["status"] == "completed" ? "task.completed" : "task.failed";
  EXPECT_EQ(
      final_event,
      Json({{"jsonrpc", "2.0"},
            {"method", expected_event},
            {"params",
             {{"eventType", expected_event}, {"taskId", task_id}, {"sequence", 2}, {"payload", result}}}}));
  return result;
}

TEST(CodexAdapterTasks, FailuresBeforeCodexRuns) {
  CodexWorld world;
  // A path under the world's folder that is never created.
  const std::string missing = world.file("no-such-folder").string();
  const std::string a_file = world.file("script.json").string();
  struct Case {
    std::string name;
    bool with_codex;
    Json params;
    Json expected;  // the result; a null error means the run completed
  };
  // A fresh run and a resume with a blank prompt fail with different messages. The session id
  // comes back exactly as sent, blanks included, and metadata stays empty when the run fails
  // before the agent starts.
  const std::vector<Case> cases = {
      {"fresh, blank prompt",
       true,
       world.task("t1", "  "),
       {{"error", "prompt is required"},
        {"externalSessionId", ""},
        {"finalText", ""},
        {"metadata", Json::object()},
        {"status", "failed"},
        {"taskId", "t1"}}},
      {"resume, blank prompt",
       true,
       world.task("t2", "", " s-1 "),
       {{"error", "session_id and prompt are required"},
        {"externalSessionId", " s-1 "},
        {"finalText", ""},
        {"metadata", Json::object()},
        {"status", "failed"},
        {"taskId", "t2"}}},
      {"no workspace",
       true,
       [&] {
         Json p = world.task("t3", "hi");
         p["workspacePath"] = missing;
         return p;
       }(),
       {{"error", "workspace_path does not exist"},
        {"externalSessionId", ""},
        {"finalText", ""},
        {"metadata", Json::object()},
        {"status", "failed"},
        {"taskId", "t3"}}},
      {"no Codex",
       false,
       world.task("t4", "hi"),
       {{"error", "本机未找到 Codex CLI。请安装 Codex，或在设置里改用模型对话"},
        {"externalSessionId", ""},
        {"finalText", ""},
        {"metadata", Json::object()},
        {"status", "failed"},
        {"taskId", "t4"}}},
  };
  // Gives the "ok" prompt of the on-file check below a run to match; the failing cases never reach
  // an exec.
  world.script(Json::array({exec_run("ok", Json::array({agent_message("done")}))}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case, since with_codex changes PATH at launch.
    HostSession session(world.options(c.with_codex));
    session.send(11, "task/start", c.params);
    EXPECT_EQ(expect_run_messages(session, 11, c.params["taskId"]), c.expected);
    // The result stays on record after the run: task/status returns it unchanged.
    session.send(12, "task/status", {{"taskId", c.params["taskId"]}});
    EXPECT_EQ(session.read_message()["result"], c.expected);
  }
  // A workspace that is a file passes the check.
  HostSession session(world.options());
  // The workspace is an existing file, not a folder, and the run still completes.
  Json on_file = world.task("t5", "ok");
  on_file["workspacePath"] = a_file;
  session.send(13, "conversation/send", on_file);
  EXPECT_EQ(expect_run_messages(session, 13, "t5")["status"], "completed");
}

TEST(CodexAdapterTasks, ResumeFreshAndFailedRuns) {
  CodexWorld world;
  const std::string args = world.file("args.jsonl").string();
  // Three exec runs, told apart by prompt. Only the first two record their arguments, so the args
  // file ends up with two lines.
  world.script(Json::array({
      exec_run(
          "resume me",
          Json::array(
              {{{"record_args", args}}, thread_started("th-7"), agent_message("a"), agent_message("b")})),
      exec_run("fresh", Json::array({{{"record_args", args}}, agent_message("new")})),
      exec_run("broken",
               Json::array({{{"stderr", "WARN slow"}}, {{"stderr", "fatal: no model"}}, {{"exit", 2}}})),
  }));
  HostSession session(world.options());

  // On resume the externalSessionId in the result is the thread id "th-7", not "s-1". The two
  // agent messages are joined with a blank line into "a\n\nb".
  session.send(1, "task/start", world.task("r", "resume me", "s-1"));
  EXPECT_EQ(expect_run_messages(session, 1, "r"), Json({{"error", nullptr},
                                                        {"externalSessionId", "th-7"},
                                                        {"finalText", "a\n\nb"},
                                                        {"metadata", {{"source", "codex_exec"}}},
                                                        {"status", "completed"},
                                                        {"taskId", "r"}}));

  // Blanks are no conversation: a fresh run, and the blanks come back.
  session.send(2, "conversation/send", world.task("f", "fresh", "   "));
  EXPECT_EQ(expect_run_messages(session, 2, "f"), Json({{"error", nullptr},
                                                        {"externalSessionId", "   "},
                                                        {"finalText", "new"},
                                                        {"metadata", {{"source", "codex_exec"}}},
                                                        {"status", "completed"},
                                                        {"taskId", "f"}}));

  // The error is "fatal: no model", the last stderr line; "WARN slow" does not appear in it.
  session.send(3, "task/start", world.task("b", "broken"));
  EXPECT_EQ(expect_run_messages(session, 3, "b"), Json({{"error", "fatal: no model"},
                                                        {"externalSessionId", ""},
                                                        {"finalText", ""},
                                                        {"metadata", {{"source", "codex_exec"}}},
                                                        {"status", "failed"},
                                                        {"taskId", "b"}}));

  std::vector<Json> runs;
  std::ifstream in(args);
  // One JSON line per recorded run, in the order the runs happened.
  for (std::string line; std::getline(in, line);) runs.push_back(Json::parse(line)["args"]);
  const std::string ws = world.workspace().string();
  ASSERT_EQ(runs.size(), 2u);
  // For a resume, "resume", "--" and the id come before "-", the argument that stands for the
  // prompt read from standard input.
  EXPECT_EQ(runs[0], Json({"exec", "--model", "gpt-5.4", "--json", "--sandbox", "workspace-write", "--cd", ws,
                           "resume", "--", "s-1", "-"}));
  EXPECT_EQ(runs[1],
            Json({"exec", "--model", "gpt-5.4", "--json", "--sandbox", "workspace-write", "--cd", ws, "-"}));
}

// Lines the JSON library cannot take (a number beyond a double, a value
// nested 131,072 levels deep) are no events: they are passed over like any
// other line that is not JSON, and the run goes on.
TEST(CodexAdapterTasks, EventLinesThatDoNotParseArePassedOver) {
  CodexWorld world;
  // 131,072 opening brackets followed by as many closing ones.
  const std::string deep = std::string(131072, '[') + std::string(131072, ']');
  // Three lines that do not parse come before the one agent message. Among them is a
  // thread.started whose id is the deep array.
  world.script(Json::array({exec_run(
      "odd",
      Json::array(
          {{{"stdout", R"({"type":"item.completed","item":{"type":"agent_message","text":"x","n":1e400}})"}},
           {{"stdout", R"({"type":"thread.started","thread_id":)" + deep + "}"}},
           {{"stdout", deep}},
           agent_message("kept")}))}));
  HostSession session(world.options());
  session.send(1, "task/start", world.task("o", "odd"));
  const Json result = expect_run_messages(session, 1, "o");
  EXPECT_EQ(result["status"], "completed");
  EXPECT_EQ(result["finalText"], "kept");
  // The thread.started line was passed over with the rest, so no session id was taken from it.
  EXPECT_EQ(result["externalSessionId"], "");
  session.send(9, "shutdown");
  EXPECT_EQ(session.read_body().value_or("<none>"), kShutdownReply);
  // The odd lines left the program running: shutdown still succeeds.
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST(CodexAdapterTasks, RequestsThatAreRefusedOrEndTheProgram) {
  CodexWorld world;
  {
    // Attachments are refused with error -32000 before any run exists, so the task then reads as
    // unknown.
    HostSession session(world.options());
    Json params = world.task("att", "hi");
    params["attachments"] = {"/tmp/a.png"};
    session.send(1, "task/start", params);
    EXPECT_EQ(session.read_body().value_or("<none>"),
              R"({"error":{"code":-32000,"message":"当前 Codex 插件尚不支持附件"},"id":1,"jsonrpc":"2.0"})");
    session.send(2, "task/status", {{"taskId", "att"}});
    EXPECT_EQ(session.read_message()["result"]["status"], "unknown");
  }
  struct Case {
    Json params;
    std::string err;
  };
  // Without permissionMode, or with null params, the request cannot be decoded: the program exits
  // with 1, the decode error on stderr and no reply.
  Json no_mode = world.task("m", "hi");
  no_mode.erase("permissionMode");
  const std::vector<Case> cases = {
      {no_mode, "missing field `permissionMode`\n"},
      {nullptr, "invalid type: null, expected struct TaskRequest\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ProgramRun finished = run_with_input(world.options(), request_frame(1, "task/start", c.params));
    EXPECT_EQ(finished.exit_code, 1u);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, c.err);
  }
}

TEST(CodexAdapterTasks, CancelARunningTask) {
  CodexWorld world;
  const fs::path pid_file = world.file("pid");
  // The hang comes after the partial message and read_past, and after the pid is recorded. Once
  // the pid file exists, the adapter has already read "th-h" and "partial".
  world.script(Json::array({exec_run("hang", Json::array({thread_started("th-h"),
                                                          agent_message("partial"),
                                                          read_past(),
                                                          {{"record_pid", pid_file.string()}},
                                                          {{"hang", true}}}))}));
  HostSession session(world.options());
  session.send(1, "task/start", world.task("h", "hang"));
  session.send(2, "task/status", {{"taskId", "h"}});
  // The run writes "task.started" on its own, before or after the status reply.
  Json status;
  for (int k = 0; k < 2; ++k) {
    const Json message = session.read_message();
    if (message.contains("id"))
      status = message;
    else
      EXPECT_EQ(message["method"], "task.started");
  }
  EXPECT_EQ(status["result"], Json({{"status", "running"}, {"taskId", "h"}}));

  // Waits until the fake has written past read_past and recorded its pid, so the cancel meets a
  // run that holds text.
  const std::int64_t pid = await_recorded_pid(pid_file);
  session.send(3, "task/cancel", {{"taskId", "h"}});
  std::map<std::uint64_t, Json> replies;
  Json final_event;
  // Collects the cancel reply and the run's own reply in either order. A null message means the
  // output ended and stops the loop.
  while (replies.size() < 2) {
    const Json message = session.read_message();
    if (message.is_null()) break;
    if (message.contains("id"))
      replies[message["id"]] = message["result"];
    else
      final_event = message;
  }
  EXPECT_EQ(replies[3], Json({{"cancelled", true}, {"taskId", "h"}}));
  // An interrupted run keeps what it had read: the thread id and the partial text.
  const Json expected = {{"error", "agent run cancelled"}, {"externalSessionId", "th-h"},
                         {"finalText", "partial"},         {"metadata", {{"source", "codex_exec"}}},
                         {"status", "interrupted"},        {"taskId", "h"}};
  EXPECT_EQ(replies[1], expected);
  EXPECT_EQ(final_event["method"], "task.failed");
  EXPECT_EQ(final_event["params"]["payload"], expected);
  // Cancelling must end the child process, not only the run.
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }))
      << "codex " << pid << " outlived its cancelled run";

  // A second cancel finds nothing running. The status still holds the interrupted result.
  session.send(5, "task/cancel", {{"taskId", "h"}});
  EXPECT_EQ(session.read_message()["result"], Json({{"cancelled", false}, {"taskId", "h"}}));
  session.send(6, "task/status", {{"taskId", "h"}});
  EXPECT_EQ(session.read_message()["result"], expected);
}

TEST(CodexAdapterTasks, ConcurrentRunsNeverInterleave) {
  CodexWorld world;
  // 50 runs of 200 messages each, so that frames written from different runs overlap in time.
  constexpr int kRuns = 50;
  constexpr int kLines = 200;
  // Every run prints many events and standard error lines, so that their
  // messages overlap in time.
  world.script(
      Json::array({{{"match", {"exec"}},
                    // The prompt comes on standard input: its one line names the run.
                    {"steps", Json::array({{{"expect", "^p"}},
                                           thread_started("th-{stdin}"),
                                           {{"repeat", kLines},
                                            {"steps", Json::array({agent_message("line of {stdin}"),
                                                                   {{"stderr", "noise {stdin}"}}})}}})}}}));
  HostSession session(world.options());
  for (int k = 0; k < kRuns; ++k) {
    session.send(100 + k, "task/start", world.task("load-" + std::to_string(k), "p" + std::to_string(k)));
  }
  // Per task: the messages seen so far, in order.
  std::map<std::string, std::vector<std::string>> seen;
  int replies = 0;
  while (replies < kRuns) {
    // A generous wait for each frame, since 50 runs with 200 lines each are under way at once.
    auto body = session.read_body(60s);
    ASSERT_TRUE(body.has_value()) << "after " << replies << " replies";
    const Json message = Json::parse(*body);  // a torn frame would not parse
    if (message.contains("id")) {
      ++replies;
      // Request ids start at 100, so the id gives back the run number.
      const int k = message["id"].get<int>() - 100;
      const std::string task_id = "load-" + std::to_string(k);
      const Json& result = message["result"];
      EXPECT_EQ(result["taskId"], task_id);
      EXPECT_EQ(result["status"], "completed");
      EXPECT_EQ(result["externalSessionId"], "th-p" + std::to_string(k));
      std::string text;
      // Expected text: 200 copies of "line of p<k>" joined with blank lines.
      for (int line = 0; line < kLines; ++line)
        text += (line ? "\n\n" : "") + ("line of p" + std::to_string(k));
      EXPECT_EQ(result["finalText"], text);
      seen[task_id].push_back("reply");
    } else {
      // Events are keyed by the taskId in their params; replies are pushed above, under their
      // task.
      seen[message["params"]["taskId"]].push_back(message["method"]);
    }
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRuns));
  for (const auto& [task_id, order] : seen) {
    // Per task, the order is started, completed, reply; any other order fails.
    EXPECT_EQ(order, std::vector<std::string>({"task.started", "task.completed", "reply"})) << task_id;
  }
  session.send(9, "shutdown");
  EXPECT_EQ(session.read_body().value_or("<none>"), kShutdownReply);
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST(CodexAdapterLifecycle, ShutdownDuringRunsKillsTheirCodexAndWritesNothingMore) {
  CodexWorld world;
  constexpr int kRuns = 3;
  // Each run records its pid in a file named after its prompt, then hangs.
  world.script(Json::array({{{"match", {"exec"}},
                             {"steps", Json::array({{{"expect", "^p"}},
                                                    {{"record_pid", world.file("pid-{stdin}").string()}},
                                                    {{"hang", true}}})}}}));
  HostSession session(world.options());
  std::vector<std::int64_t> pids;
  // Waits for each run's pid before starting the next, so all three agents are alive at shutdown.
  for (int k = 0; k < kRuns; ++k) {
    session.send(k + 1, "task/start", world.task("t" + std::to_string(k), "p" + std::to_string(k)));
    EXPECT_EQ(session.read_message()["method"], "task.started");
    pids.push_back(await_recorded_pid(world.file("pid-p" + std::to_string(k))));
  }
  session.send(9, "shutdown");
  EXPECT_EQ(session.read_body().value_or("<none>"), kShutdownReply);
  // Shutdown answers and exits cleanly even with three hanging runs, and writes no run results
  // after its reply.
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.stdout_rest(), "");
  EXPECT_EQ(session.stderr_text(), "");
  // The program reaped them before it exited.
  for (std::int64_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "codex " << pid << " outlived the program";
}

// A run that has not reached its exec yet, because the "--version" probe of
// the program search hangs, still has a child: cancelling the run kills it,
// and so does shutting down. The killed probe found nothing out, so the run
// is a cancelled one, not one that found no Codex.
TEST(CodexAdapterLifecycle, AHangingVersionProbeIsKilledOnCancelAndOnShutdown) {
  CodexWorld world;
  const fs::path pid_file = world.file("probe-pid");
  // Written directly instead of through script(), so there is no passing version run: the
  // "--version" probe itself is what hangs.
  write_fake_script(world.file("script.json"),
                    Json{{"runs", Json::array({{{"match", {"--version"}},
                                                {"steps", Json::array({{{"record_pid", pid_file.string()}},
                                                                       {{"hang", true}}})}}})}});
  HostSession session(world.options());

  session.send(1, "task/start", world.task("c", "p"));
  const pid_t cancelled_probe = await_recorded_pid(pid_file);
  session.send(2, "task/cancel", {{"taskId", "c"}});
  // Removed so that the next await_recorded_pid waits for the second probe instead of reading this
  // pid again.
  fs::remove(pid_file);
  // The cancel reply and the run's messages may come in either order.
  std::map<std::string, Json> seen = read_messages(session, 4);
  EXPECT_EQ(seen["reply 2"]["result"], Json({{"cancelled", true}, {"taskId", "c"}}));
  EXPECT_TRUE(seen.contains("task.started"));
  // The killed probe found out nothing about the install: the run was
  // cancelled, it did not find Codex missing.
  EXPECT_EQ(seen["reply 1"]["result"], Json({{"error", "agent run cancelled"},
                                             {"externalSessionId", ""},
                                             {"finalText", ""},
                                             {"metadata", {{"source", "codex_exec"}}},
                                             {"status", "interrupted"},
                                             {"taskId", "c"}}));
  EXPECT_EQ(seen["task.failed"]["params"]["payload"], seen["reply 1"]["result"]);
  EXPECT_TRUE(wait_until([&] { return process_gone(cancelled_probe); }));

  session.send(3, "task/start", world.task("s", "p"));
  EXPECT_EQ(session.read_message()["method"], "task.started");
  const pid_t shutdown_probe = await_recorded_pid(pid_file);
  session.send(9, "shutdown");
  EXPECT_EQ(session.read_body().value_or("<none>"), kShutdownReply);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.stdout_rest(), "");
  EXPECT_TRUE(process_gone(shutdown_probe)) << "the probe " << shutdown_probe << " outlived the program";
  // Kills the probe if it survived, so that it does not outlive the test.
  if (!process_gone(shutdown_probe)) kill_process(shutdown_probe);
}

TEST(CodexAdapterLifecycle, AReplyThatCannotBeWrittenIsFatal) {
  CodexWorld world;
  HostSession session(world.options());
  session.send(1, "capabilities/list");
  EXPECT_EQ(session.read_body().value_or("<none>"), kCapabilitiesReply);
  // Once stdout is closed, the reply to the next request cannot be written, and the program exits
  // with 1 and a message on stderr.
  session.close_stdout();
  session.send(2, "capabilities/list");
  EXPECT_EQ(session.wait_exit(), 1);
  EXPECT_NE(session.stderr_text(), "");
}

TEST(CodexAdapterLifecycle, EndOfInputDuringARunIsFatalAndSilent) {
  CodexWorld world;
  const fs::path pid_file = world.file("pid");
  world.script(
      Json::array({exec_run("hang", Json::array({{{"record_pid", pid_file.string()}}, {{"hang", true}}}))}));
  HostSession session(world.options());
  session.send(1, "task/start", world.task("h", "hang"));
  EXPECT_EQ(session.read_message()["method"], "task.started");
  const std::int64_t pid = await_recorded_pid(pid_file);
  // The end of input while a run hangs ends the program with exit 1, without a result or event for
  // that run.
  session.close_stdin();
  EXPECT_EQ(session.wait_exit(), 1);
  EXPECT_EQ(session.stdout_rest(), "");
  EXPECT_EQ(session.stderr_text(), "unexpected end of file\n");
  // The program does not wait for its runs, but no Codex process it started
  // outlives it.
  EXPECT_TRUE(wait_until([&] { return process_ended(pid); })) << "codex " << pid << " outlived the program";
  // Kills the agent if it survived, so that it does not outlive the test.
  if (!process_ended(pid)) kill_process(pid);
}

// Behind a launcher Codex is the launcher's child: a cancel, a shutdown with
// runs in flight and a fatal end each end Codex itself, not only the launcher.
TEST(CodexAdapterLifecycle, BehindALauncherEveryEndOfARunEndsCodexItself) {
  CodexWorld world(Install::BehindLauncher);
  world.script(Json::array({{{"match", {"exec"}},
                             {"steps", Json::array({{{"expect", "^p"}},
                                                    {{"record_pid", world.file("pid-{stdin}").string()}},
                                                    {{"hang", true}}})}}}));
  // Starts a run, reads its task.started and returns the pid the fake recorded. Behind the
  // launcher that is the agent itself, not the launcher.
  const auto start = [&](HostSession& session, int id, const std::string& prompt) {
    session.send(id, "task/start", world.task("t-" + prompt, prompt));
    EXPECT_EQ(session.read_message()["method"], "task.started");
    return await_recorded_pid(world.file("pid-" + prompt));
  };
  // Waits for the process to end, then kills it if it has not, so that a failure leaves nothing
  // running.
  const auto expect_gone = [](std::int64_t pid, const char* when) {
    EXPECT_TRUE(wait_until([&] { return process_ended(pid); })) << "codex " << pid << " outlived " << when;
    if (!process_ended(pid)) kill_process(pid);
  };
  {
    HostSession session(world.options());
    const std::int64_t cancelled = start(session, 1, "p-cancel");
    session.send(2, "task/cancel", {{"taskId", "t-p-cancel"}});
    // task.started was already read by start(), so three messages remain: the cancel reply,
    // task.failed and the run's reply.
    std::map<std::string, Json> seen = read_messages(session, 3);
    EXPECT_EQ(seen["reply 2"]["result"], Json({{"cancelled", true}, {"taskId", "t-p-cancel"}}));
    EXPECT_EQ(seen["reply 1"]["result"]["status"], "interrupted");
    expect_gone(cancelled, "its cancelled run");

    const std::int64_t first = start(session, 3, "p-first");
    const std::int64_t second = start(session, 4, "p-second");
    session.send(9, "shutdown");
    EXPECT_EQ(session.read_body().value_or("<none>"), kShutdownReply);
    EXPECT_EQ(session.wait_exit(), 0);
    expect_gone(first, "the shutdown");
    expect_gone(second, "the shutdown");
  }
  // A new session for the fatal case, since the first one ended with its shutdown.
  HostSession session(world.options());
  const std::int64_t in_flight = start(session, 1, "p-fatal");
  session.close_stdin();
  EXPECT_EQ(session.wait_exit(), 1);
  expect_gone(in_flight, "the program's fatal end");
}

}  // namespace
}  // namespace zur::test
