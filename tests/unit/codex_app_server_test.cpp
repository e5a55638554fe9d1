// The app-server turn against a scripted server.
#include "adapters/codex/codex_app_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "support/codex_fake.h"
#include "support/process_fixture.h"

namespace zur::adapters {
namespace {

using test::FakeCodex;
using test::Json;
using test::rpc_notification;
using test::rpc_reply;
using test::step;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the text a completed turn without assistant text reports ---------------

TEST(AppServerTurnErrorText, ErrorForms) {
  struct Case {
    std::string params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"turn":{"error":{"message":"quota"}}})", "quota"},
      {R"({"error":{"message":"outer"}})", "outer"},
      {R"({"turn":{"error":{"message":"inner"}},"error":{"message":"outer"}})", "inner"},
      // A message of another type is not looked for elsewhere: the error is written whole.
      {R"({"turn":{"error":{"message":5}},"error":{"message":"outer"}})", R"({"message":5})"},
      {R"({"turn":{"error":null}})", "null"},
      {R"({"turn":{"error":{"code":"rate_limited","detail":[1,2]}}})",
       R"({"code":"rate_limited","detail":[1,2]})"},
      {R"({"error":"plain"})", R"("plain")"},
      {R"({"turn":{"id":"t"}})", "completed without assistant text"},
      {R"({})", "completed without assistant text"},
      {R"("not an object")", "completed without assistant text"},
  };
  for (const Case& c : cases) {
    const Json message = {{"method", "turn/completed"}, {"params", Json::parse(c.params)}};
    EXPECT_EQ(app_server_turn_error_text(message), c.expected) << c.params;
  }
  EXPECT_EQ(app_server_turn_error_text(Json{{"method", "turn/completed"}}),
            "completed without assistant text");
}

// ---- turns against the fake server -----------------------------------------

std::string regex_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The next line the client writes must be exactly `line`.
Json expect_line(std::string_view line) { return step("expect", "^" + regex_escaped(line) + "$"); }
Json delta(std::string_view text) { return rpc_notification("item/agentMessage/delta", {{"delta", text}}); }
Json completed(Json params = Json::object()) { return rpc_notification("turn/completed", std::move(params)); }

class AppServerTurn : public ::testing::Test {
 protected:
  AppServerTurn() {
    fake_.env().set("ZURDEX_CODEX_MODEL", "m-test ");
    fs::create_directories(workspace_);
  }

  // The four messages of a turn's opening, each answered; `before_turn_reply`
  // runs between reading "turn/start" and answering it.
  Json handshake(Json before_turn_reply = Json::array()) const {
    Json steps = Json::array({
        {{"expect", "^"}, {"save", sent_file().string()}},
        rpc_reply(1, {{"userAgent", "fake"}}),
        {{"expect", "^"}, {"save", sent_file().string()}},
        {{"expect", "^"}, {"save", sent_file().string()}},
        rpc_reply(2, {{"thread", {{"id", "t1"}}}}),
        {{"expect", "^"}, {"save", sent_file().string()}},
    });
    for (Json& s : before_turn_reply) steps.push_back(std::move(s));
    steps.push_back(rpc_reply(3, {{"turn", {{"id", "turn-1"}}}}));
    return steps;
  }
  void play(Json steps) {
    fake_.script(Json::array({{{"match", {"app-server"}}, {"steps", std::move(steps)}}}));
  }
  // The handshake followed by `rest`.
  void play_turn(Json rest) {
    Json steps = handshake();
    for (Json& s : rest) steps.push_back(std::move(s));
    play(std::move(steps));
  }
  Result<AdapterTaskOutput> run(const AppServerLimits& limits = {}) {
    return run_app_server_turn(" t1 ", workspace_.string(), "-h hello", limits);
  }
  fs::path sent_file() const { return fake_.file("sent.jsonl"); }
  static bool server_gone() { return test::no_codex_left(); }

  FakeCodex fake_;
  fs::path workspace_ = fake_.root() / "work space";
};

TEST_F(AppServerTurn, OpensTheTurnAndGathersTheDeltas) {
  Json steps = handshake(Json::array({delta("early ")}));  // before the turn/start answer: not counted
  for (Json s : {delta("Hel"), delta("lo"), completed({{"turn", {{"id", "turn-1"}}}})}) steps.push_back(s);
  play(std::move(steps));

  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->status, "completed");
  EXPECT_EQ(outcome->final_text, "Hello");
  EXPECT_EQ(outcome->source, "codex_app_server");
  EXPECT_EQ(outcome->error, std::nullopt);
  EXPECT_TRUE(server_gone());

  std::string ws = Json(workspace_.string()).dump();  // as JSON writes it, without the quotes
  ws = ws.substr(1, ws.size() - 2);
  EXPECT_EQ(
      test::read_file(sent_file()),
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"zurdex","title":"Zurdex","version":"0.2.0"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"initialized","params":{}})"
      "\n"
      R"({"id":2,"jsonrpc":"2.0","method":"thread/resume","params":{"threadId":" t1 "}})"
      "\n"
      R"({"id":3,"jsonrpc":"2.0","method":"turn/start","params":{"approvalPolicy":"never","cwd":")" +
          ws + R"(","input":[{"text":"-h hello","type":"text"}],"model":"m-test ",)" +
          R"("sandboxPolicy":{"networkAccess":true,"type":"workspaceWrite","writableRoots":[")" + ws +
          R"("]},"threadId":" t1 "}})"
          "\n");
}

TEST_F(AppServerTurn, CompletedAgentMessageReplacesTheDeltas) {
  play_turn(Json::array({
      delta("draft"),
      rpc_notification("item/completed", {{"item", {{"type", "agentMessage"}, {"text", "Final"}}}}),
      rpc_notification("item/completed", {{"item", {{"type", "reasoning"}, {"text", "not a reply"}}}}),
      rpc_notification("item/completed", {{"item", {{"type", "agentMessage"}, {"text", 5}}}}),
      completed(),
  }));
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->final_text, "Final");
}

TEST_F(AppServerTurn, DeltaTextIsTakenFromTextOnlyWhenDeltaIsAbsent) {
  play_turn(Json::array({
      rpc_notification("item/agentMessage/delta", {{"delta", 5}, {"text", "ignored"}}),
      rpc_notification("item/agentMessage/delta", {{"text", "via text"}}),
      rpc_notification("item/agentMessage/delta", {{"delta", nullptr}}),
      completed(),
  }));
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->final_text, "via text");
}

TEST_F(AppServerTurn, ServerRequestsGetTheirAnswerOrMethodNotFound) {
  // Every message that must stay unanswered is followed by a request that is
  // answered: a stray answer would then fail the next expectation.
  const auto request = [](Json id, std::string_view method) {
    return step("stdout_json",
                {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"method", method}, {"params", Json::object()}});
  };
  const auto not_found = [](std::string_view id) {
    return expect_line(R"({"error":{"code":-32601,"message":"Method not found"},"id":)" + std::string(id) +
                       R"(,"jsonrpc":"2.0"})");
  };
  Json steps = handshake(Json::array({
      // Raised while "turn/start" waits for its answer.
      request(4, "item/fileChange/requestApproval"),
      expect_line(R"({"id":4,"jsonrpc":"2.0","result":{"decision":"acceptForSession"}})"),
      request(5, "account/chatgptAuthTokens/refresh"),
      not_found("5"),
  }));
  for (Json s : {
           request(7, "item/commandExecution/requestApproval"),
           expect_line(R"({"id":7,"jsonrpc":"2.0","result":{"decision":"acceptForSession"}})"),
           // A method the table answers, but an id it does not: no answer.
           request("8", "item/commandExecution/requestApproval"),
           request(-1, "x/requestApproval"),
           request(1.5, "x/requestApproval"),
           // Methods the table has no answer for: the error, whatever the id.
           request(9, "requestApproval"),
           not_found("9"),
           request(10, "thread/started"),
           not_found("10"),
           request("t-11", "x/unknown"),
           not_found(R"("t-11")"),
           // A method that is not a text, and a notification: no answer.
           step("stdout_json", {{"id", 11}, {"method", 3}}),
           rpc_notification("thread/started", Json::object()),
           request(12, "item/tool/call"),
           expect_line(R"({"id":12,"jsonrpc":"2.0","result":{"outcome":"cancelled"}})"),
           request(13, "tool/requestUserInput"),
           expect_line(R"({"id":13,"jsonrpc":"2.0","result":{"outcome":"cancelled"}})"),
           // The name current Codex gives the question to the user.
           request(14, "item/tool/requestUserInput"),
           not_found("14"),
           delta("ok"),
           completed(),
       }) {
    steps.push_back(s);
  }
  play(std::move(steps));
  // Bounds the failure only: a request left unanswered would hold the turn
  // for the whole turn limit.
  auto outcome = run({.deadline = deadline_after(std::chrono::seconds(60))});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->final_text, "ok");
}

TEST_F(AppServerTurn, TurnWithoutAssistantTextFailsWithItsError) {
  play_turn(Json::array({delta(" \n "), completed({{"turn", {{"error", {{"message", "quota"}}}}}})}));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "codex app-server turn failed: quota");
  EXPECT_TRUE(server_gone());
}

TEST_F(AppServerTurn, ErrorResponseFailsTheTurnAndKillsTheServer) {
  play(Json::array({
      step("expect", "initialize"),
      rpc_reply(1),
      step("expect", "initialized"),
      step("expect", "thread/resume"),
      step("stdout_json",
           {{"id", 2}, {"jsonrpc", "2.0"}, {"error", {{"code", -32600}, {"message", "no rollout"}}}}),
      step("hang", true),
  }));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), R"(app-server error: {"code":-32600,"message":"no rollout"})");
  EXPECT_TRUE(server_gone());
}

TEST_F(AppServerTurn, BadServerOutputEndsTheTurnWithItsMessage) {
  struct Case {
    std::string name;
    Json tail;
    std::optional<std::string> message;  // nothing: the parser's own text
  };
  const std::vector<Case> cases = {
      {"blank line", Json::array({step("stdout", "   "), step("hang", true)}),
       "codex app-server closed stdout"},
      {"exit", Json::array({step("exit", 0)}), "codex app-server closed stdout"},
      {"invalid UTF-8", Json::array({step("stdout_hex", "c3 28 0a"), step("hang", true)}),
       "stream did not contain valid UTF-8"},
      {"not JSON", Json::array({step("stdout", "Error: not logged in"), step("hang", true)}), std::nullopt},
  };
  for (const Case& c : cases) {
    play_turn(c.tail);
    auto outcome = run();
    ASSERT_FALSE(outcome) << c.name;
    if (c.message) {
      EXPECT_EQ(outcome.error().message(), *c.message) << c.name;
    } else {
      EXPECT_FALSE(outcome.error().message().empty()) << c.name;
      EXPECT_NE(outcome.error().message(), "codex app-server closed stdout") << c.name;
    }
    EXPECT_TRUE(server_gone()) << c.name;
    fs::remove(sent_file());
  }
}

TEST_F(AppServerTurn, ServerThatClosesItsOutputEndsTheTurn) {
  if (test::under_wine()) {
    GTEST_SKIP() << "under Wine a pipe does not end while its writer lives, even after the writer closed "
                    "its standard output; Windows ends it at the close";
  }
  play_turn(Json::array({step("close", "stdout"), step("hang", true)}));
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "codex app-server closed stdout");
  EXPECT_TRUE(server_gone());
}

TEST_F(AppServerTurn, PartlyArrivedLineIsCompletedAfterASliceRunsOut) {
  play_turn(Json::array({
      {{"stdout", R"({"jsonrpc":"2.0","method":"item/agentMessage/del)"}, {"newline", false}},
      step("sleep_ms", 200),
      step("stdout", R"(ta","params":{"delta":"joined"}})"),
      completed(),
  }));
  auto outcome = run({.turn_limit = 10s, .read_slice = 20ms});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->final_text, "joined");
}

TEST_F(AppServerTurn, SilentTurnTimesOutAtTheTurnLimit) {
  play_turn(Json::array({delta("half a reply"), step("hang", true)}));
  auto outcome = run({.turn_limit = 300ms, .read_slice = 50ms});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "codex app-server turn timed out");
  EXPECT_TRUE(server_gone());
}

TEST_F(AppServerTurn, CallersDeadlineKillsTheServerAtAnyStep) {
  const std::vector<Json> scripts = {
      // Never answers "initialize".
      Json::array({step("hang", true)}),
      // Silent in the middle of the turn, well inside the turn limit.
      [&] {
        Json steps = handshake();
        steps.push_back(step("hang", true));
        return steps;
      }(),
  };
  for (const Json& script : scripts) {
    play(script);
    auto outcome = run({.deadline = deadline_after(300ms)});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(is_timeout(outcome.error())) << outcome.error().message();
    EXPECT_TRUE(server_gone());
  }
}

// A server that stops reading before "turn/start" with a prompt larger than
// the pipe holds: the write gives up at the caller's deadline, which fails
// the turn as a silent server does, and the server is killed.
TEST_F(AppServerTurn, AServerThatStopsReadingFailsTheTurnAtTheDeadline) {
  const fs::path stopped = fake_.file("stopped reading");
  play(Json::array({step("expect", "initialize"), rpc_reply(1), step("expect", "initialized"),
                    step("expect", "thread/resume"), rpc_reply(2), step("record_pid", stopped.string()),
                    step("hang", true)}));
  // Room for a slow start of the fake (Wine on a loaded machine).
  auto outcome = run_app_server_turn("t1", workspace_.string(), std::string(std::size_t{1} << 20, 'p'),
                                     {.deadline = deadline_after(10s)});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(is_timeout(outcome.error())) << outcome.error().message();
  EXPECT_TRUE(fs::exists(stopped)) << "the turn ended before the server stopped reading";
  EXPECT_TRUE(server_gone());
}

// Behind a launcher (npm's Node script, cmd.exe running codex.cmd) the
// server is the launcher's child: the end of the turn, its limit and the
// caller's deadline each end the server itself, not only the launcher, so the
// next way never works on the conversation beside it.
TEST_F(AppServerTurn, BehindALauncherTheTurnsEndEndsTheServerItself) {
  fake_.behind_launcher();
  const fs::path pid_file = fake_.file("server.pid");
  struct Case {
    const char* name;
    Json rest;
    AppServerLimits limits;
    std::optional<Clock::duration> deadline;
    bool completes;
  };
  const Case cases[] = {
      // A real server does not exit when a turn completes.
      {"the turn's end", Json::array({delta("done"), completed(), step("hang", true)}), {}, {}, true},
      {"the turn limit",
       Json::array({step("hang", true)}),
       {.turn_limit = 300ms, .read_slice = 50ms},
       {},
       false},
      // Room for a slow start behind the launcher (Wine on a loaded machine).
      {"the caller's deadline", Json::array({step("hang", true)}), {}, 3s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    Json steps = Json::array({step("record_pid", pid_file.string())});
    for (Json& s : handshake()) steps.push_back(std::move(s));
    for (const Json& s : c.rest) steps.push_back(s);
    play(std::move(steps));
    AppServerLimits limits = c.limits;
    if (c.deadline) limits.deadline = deadline_after(*c.deadline);
    auto outcome = run(limits);
    EXPECT_EQ(outcome.has_value(), c.completes);
    ASSERT_TRUE(fs::exists(pid_file)) << "the server never started";
    const long server = test::read_pid(pid_file);
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(server); }))
        << "the server " << server << " outlived its turn";
  }
}

TEST_F(AppServerTurn, NoCodexProgram) {
  fake_.env().set("PATH", (fake_.root() / "empty").string());
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "codex command not found");
}

}  // namespace
}  // namespace zur::adapters
