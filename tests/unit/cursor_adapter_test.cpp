// The Cursor adapter: its stream texts, its print command, the login hint and its ways.
#include "adapters/cursor/cursor_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/cursor/cursor_login.h"
#include "adapters/cursor/cursor_print.h"
#include "platform/filesystem.h"
#include "platform/streams.h"
#include "support/cursor_fake.h"
#include "support/process_fixture.h"
#include "support/wait_until.h"

namespace zur::adapters {
namespace {

using namespace std::chrono_literals;
using test::FakeCursor;
using test::step;
using Json = nlohmann::json;
using ::testing::ElementsAre;

TEST(CursorStreamText, FirstNonEmptyStringOfTheKnownPlaces) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"text":"Hel"})", "Hel"},
      {R"({"text":"","delta":"d"})", "d"},
      {R"({"text":"  "})", "  "},
      {R"({"content":"c","text":5})", "c"},
      {R"({"message":{"content":[{"type":"text","text":"no"}]}})", std::nullopt},
      {R"({"message":{"content":"m"}})", "m"},
      {R"({"item":{"text":"i"}})", "i"},
      {R"({"data":{"text":"x"},"item":[1]})", "x"},
      {R"({"type":"result"})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"  not json ", "  not json "},
      {"   ", std::nullopt},
  };
  for (const auto& [line, piece] : cases) EXPECT_EQ(cursor_stream_text(line), piece) << line;
}

TEST(CursorPrintCommandTest, ArgumentsInOrderWithThePromptLast) {
  const std::string here = platform::path_text(*platform::current_folder());
  const auto plain = [](std::vector<std::string> tail) {
    std::vector<std::string> args = {"--print", "--output-format", "stream-json", "--mode",
                                     "ask",     "--workspace"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  EXPECT_EQ(cursor_print_command("agent", "  ", "/w", "hi").args, plain({"/w", "--", "hi"}));
  EXPECT_EQ(cursor_print_command("agent", " s1 ", "", "-h").args,
            plain({here, "--resume", " s1 ", "--", "-h"}));
  EXPECT_EQ(cursor_print_command("agent", "s1", " /w ", "x").program, "agent");
  // --workspace names the folder, so the one the agent starts in does not matter.
  EXPECT_FALSE(cursor_print_command("agent", "s1", "/w", "x").needs_cwd);
}

TEST(CursorLoginHint, OnlyTheExactMarkers) {
  const std::string hint = "Cursor Agent 未登录，请在本机执行 cursor-agent login 或配置 CURSOR_API_KEY";
  EXPECT_EQ(cursor_login_hint("Error: Authentication required."), hint);
  EXPECT_EQ(cursor_login_hint("Not logged in"), hint);
  EXPECT_EQ(cursor_login_hint("authentication required"), "authentication required");
  EXPECT_EQ(cursor_login_hint("boom"), "boom");
}

struct PrintCase {
  std::string name;
  Json steps;
  std::optional<std::string> reply;
  std::string error;
};

TEST(RunCursorPrint, ReplyOrTheBestErrorLine) {
  const std::vector<PrintCase> cases = {
      {"pieces joined",
       Json::array({step("stdout", R"({"text":"Hel"})"), step("stdout", ""),
                    step("stdout", R"({"delta":"lo"})"), step("stdout", " raw")}),
       "Hello raw", ""},
      {"blank reply", Json::array({step("stdout", R"({"text":"  "})")}), std::nullopt,
       "cursor agent CLI completed without assistant text"},
      {"warning then error",
       Json::array({step("stderr", "WARN slow"), step("stderr", "fatal: no"), step("exit", 2)}), std::nullopt,
       "fatal: no"},
      {"only a warning", Json::array({step("stderr", "  "), step("stderr", "WARN slow"), step("exit", 2)}),
       std::nullopt, "WARN slow"},
      {"error line written as it exits",
       Json::array({step("stdout", R"({"text":"partial"})"), step("close", "stdout"), step("sleep_ms", 50),
                    step("stderr", "Authentication required"), step("exit", 1)}),
       std::nullopt, "Authentication required"},
      {"no error lines", Json::array({step("stdout", R"({"text":"dropped"})"), step("exit", 2)}),
       std::nullopt, "cursor agent exited with status exit code: 2"},
      {"not utf8", Json::array({step("stdout_hex", "c3 28 0a"), step("hang", true)}), std::nullopt,
       "stream did not contain valid UTF-8"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursor fake;
    fake.script(Json::array({FakeCursor::run("--print", c.steps)}));
    auto reply =
        run_cursor_print(cursor_print_command(fake.agent().string(), "", "/w", "hi"), deadline_after(20s));
    if (c.reply) {
      ASSERT_TRUE(reply) << reply.error().message();
      EXPECT_EQ(*reply, *c.reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message(), c.error);
    }
    EXPECT_EQ(test::child_processes_named("agent"), 0u);
  }
}

// Limits far above a slow start of the agent (Wine's, under load), so that
// only the limit a test shortens is ever reached.
constexpr CursorLimits kPatient{.acp = {.request_limit = 20s, .read_slice = 50ms}, .print = 20s};

// An ACP agent that reads the first request (so that it was written whole)
// and goes without an answer: the client then always meets the end of its
// output, never a write into a closed pipe.
const Json kAcpLeaving = Json::array({step("expect", "initialize"), step("exit", 1)});

class CursorTask : public ::testing::Test {
 protected:
  Result<AdapterTaskOutput> run(std::string session_id = "s1", const CursorLimits& limits = kPatient) {
    return cursor_adapter_task(
        {.external_session_id = std::move(session_id), .workspace_path = "/w", .prompt = "-x"}, limits);
  }
  FakeCursor fake_;
  const std::filesystem::path args_ = fake_.file("args.jsonl");
};

TEST_F(CursorTask, AcpReplyComesFirst) {
  fake_.script(Json::array({FakeCursor::run("acp", test::acp_replying("via acp"))}));
  auto out = run();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->final_text, "via acp");
  EXPECT_EQ(out->source, "cursor_acp_session_load");
}

TEST_F(CursorTask, PrintModeAfterAnAcpFailureNamesIt) {
  fake_.script(
      Json::array({FakeCursor::run("acp", kAcpLeaving),
                   FakeCursor::run("--print", Json::array({step("record_args", args_.string()),
                                                           step("stdout", R"({"text":"printed"})")}))}));
  auto out = run();
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->status, "completed");
  EXPECT_EQ(out->final_text, "printed");
  EXPECT_EQ(out->source, "cursor_agent_cli_print; acp_unavailable=cursor agent acp closed stdout");
  EXPECT_THAT(test::recorded_args(args_),
              ElementsAre(ElementsAre("--print", "--output-format", "stream-json", "--mode", "ask",
                                      "--workspace", "/w", "--resume", "s1", "--", "-x")));
}

TEST_F(CursorTask, BothFailingGiveOneTextWithTheLoginHint) {
  fake_.script(Json::array(
      {FakeCursor::run("acp", Json::array({step("expect", "initialize")})),
       FakeCursor::run("--print",
                       Json::array({step("stderr", "Error: Authentication required"), step("exit", 1)}))}));
  // The ACP agent never answers; the print run ends by itself.
  CursorLimits limits = kPatient;
  limits.acp.request_limit = 400ms;
  auto out = run("s1", limits);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "Cursor 发送失败：ACP 不可用（cursor acp request timed out）；CLI 也失败（Cursor Agent "
            "未登录，请在本机执行 cursor-agent login 或配置 CURSOR_API_KEY）");
}

// An agent's own error line that reads like a timeout is still the agent's
// error: only a limit that really passed is reported as the limit.
TEST_F(CursorTask, AnErrorLineSayingTimedOutIsNotTheLimit) {
  fake_.script(
      Json::array({FakeCursor::run("acp", Json::array({step("expect", "initialize")})),
                   FakeCursor::run("--print", Json::array({step("stderr", "timed out"), step("exit", 1)}))}));
  CursorLimits limits = kPatient;
  limits.acp.request_limit = 400ms;
  auto out = run("s1", limits);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "Cursor 发送失败：ACP 不可用（cursor acp request timed out）；CLI 也失败（timed out）");
}

TEST_F(CursorTask, PrintModeOverItsLimitIsKilled) {
  fake_.script(Json::array(
      {FakeCursor::run("acp", kAcpLeaving), FakeCursor::run("--print", Json::array({step("hang", true)}))}));
  CursorLimits limits = kPatient;
  limits.print = 300ms;
  auto out = run("s1", limits);
  ASSERT_FALSE(out);
  EXPECT_EQ(
      out.error().message(),
      "Cursor 发送失败：ACP 不可用（cursor agent acp closed stdout）；CLI 也失败（cursor agent CLI timed out "
      "after 300 seconds）");
  // The ACP agent is let go and reaped in the background; the print child is
  // killed and waited for by the run itself.
  EXPECT_TRUE(test::wait_until([] { return test::child_processes_named("agent") == 0; }));
}

// Behind a launcher (agent.cmd runs Node, which runs the agent) print mode at
// its limit ends the agent itself, not only the launcher.
TEST_F(CursorTask, BehindALauncherPrintModeAtItsLimitEndsTheAgentItself) {
  fake_.behind_launcher();
  const std::filesystem::path pid_file = fake_.file("print.pid");
  fake_.script(Json::array({FakeCursor::run("acp", kAcpLeaving),
                            FakeCursor::run("--print", Json::array({step("record_pid", pid_file.string()),
                                                                    step("hang", true)}))}));
  CursorLimits limits = kPatient;
  // Room for a slow start behind the launcher (Wine on a loaded machine).
  limits.print = 3s;
  auto out = run("s1", limits);
  ASSERT_FALSE(out);
  ASSERT_TRUE(std::filesystem::exists(pid_file)) << "the agent never started";
  const long agent = test::read_pid(pid_file);
  EXPECT_TRUE(test::wait_until([&] { return test::process_ended(agent); }))
      << "the agent " << agent << " outlived its limit";
}

TEST_F(CursorTask, NoProgramAnywhere) {
  fake_.env().set("CURSOR_AGENT_BIN", std::nullopt);
  fake_.env().set("LOCALAPPDATA", std::nullopt);
  fake_.env().set("HOME", fake_.file("home").string());
  fake_.env().set("PATH", fake_.file("empty").string());
  auto out = run();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "Cursor 发送失败：ACP 不可用（cursor agent CLI not found; install Cursor CLI or set "
            "CURSOR_AGENT_BIN）；CLI 也失败（cursor agent CLI not found; install Cursor Agent or set "
            "CURSOR_AGENT_BIN）");
}

struct LoginCase {
  std::string name;
  std::optional<std::string> api_key;
  Json status_steps;
  bool logged_in;
  // Room for a slow start of the status command (Wine on a loaded machine),
  // except where the limit itself is what is tested.
  std::chrono::milliseconds limit = 20s;
};

TEST(CursorLogin, ApiKeyElseTheStatusCommand) {
  const std::vector<LoginCase> cases = {
      {"api key", "key", Json::array({step("exit", 1)}), true},
      {"blank api key runs status", "   ", Json::array({step("exit", 1)}), false},
      {"silent success", std::nullopt, Json::array({}), true},
      {"silent failure", std::nullopt, Json::array({step("exit", 1)}), false},
      {"not logged in, any case", std::nullopt, Json::array({step("stdout", "You are Not Logged In")}),
       false},
      {"authentication required on stderr", std::nullopt,
       Json::array({step("stderr", "AUTHENTICATION Required")}), false},
      {"logged in", std::nullopt, Json::array({step("stdout", "Logged in as me@example.com")}), true},
      {"hangs", std::nullopt, Json::array({step("hang", true)}), false, 500ms},
      // A wrong CURSOR_AGENT_BIN or a broken agent that never stops talking.
      {"writes without end", std::nullopt, Json::array({step("flood", "stdout")}), false, 500ms},
      // Of each output only the start is kept.
      {"a phrase at the end of the kept start", std::nullopt,
       Json::array(
           {step("stdout", std::string(kCursorStatusKeptBytes - 20, '.')), step("stdout", "not logged in")}),
       false},
      {"a phrase past the kept start", std::nullopt,
       Json::array(
           {step("stdout", std::string(kCursorStatusKeptBytes, '.')), step("stdout", "not logged in")}),
       true},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursor fake;
    fake.env().set("CURSOR_API_KEY", c.api_key);
    fake.script(Json::array({FakeCursor::run("status", c.status_steps)}));
    EXPECT_EQ(cursor_agent_logged_in({.status_limit = c.limit}), c.logged_in);
    EXPECT_EQ(test::child_processes_named("agent"), 0u);
  }
  FakeCursor none;
  none.env().set("CURSOR_AGENT_BIN", none.file("missing").string());
  none.env().set("PATH", none.file("empty").string());
  none.env().set("HOME", none.file("home").string());
  none.env().set("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(cursor_agent_logged_in());
}

// Behind a launcher (agent.cmd runs Node, which runs the agent) the status
// check at its limit ends the status work itself, not only the launcher.
TEST(CursorLogin, BehindALauncherTheCheckAtItsLimitEndsTheStatusWorkItself) {
  FakeCursor fake;
  fake.behind_launcher();
  const auto pid_file = fake.file("status.pid");
  fake.script(Json::array(
      {FakeCursor::run("status", Json::array({step("record_pid", pid_file.string()), step("hang", true)}))}));
  // The production limit: room for a slow start behind the launcher.
  EXPECT_FALSE(cursor_agent_logged_in({.status_limit = 3s}));
  ASSERT_TRUE(std::filesystem::exists(pid_file)) << "the status command never started";
  const long status = test::read_pid(pid_file);
  EXPECT_TRUE(test::wait_until([&] { return test::process_ended(status); }))
      << "the status work " << status << " outlived its limit";
}

}  // namespace
}  // namespace zur::adapters
