// The Agent Client Protocol session against scripted agents, case by case.
#include "adapters/acp/acp_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/acp/stderr_echo.h"
#include "adapters/cursor/cursor_adapter.h"
#include "platform/filesystem.h"
#include "platform/pipe.h"
#include "support/cursor_fake.h"
#include "support/test_platform.h"

namespace zur::adapters {
namespace {

using namespace std::chrono_literals;
using test::acp_opening;
using test::acp_replying;
using test::chunk;
using test::concat;
using test::FakeCursor;
using test::rpc_reply;
using test::step;
using test::take;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Far above the slowest start of the fake agent seen (Wine on a loaded
// machine), so only an agent that stays silent reaches it.
constexpr AcpLimits kQuick = {.request_limit = 20s, .read_slice = 50ms};
// For the case that checks the limit itself.
constexpr AcpLimits kSilenceLimit = {.request_limit = 2s, .read_slice = 50ms};

// The reply a successful case expects. `source` tells whether the conversation was loaded
// ("cursor_acp_session_load") or newly created ("cursor_acp_session_new").
struct Reply {
  std::string text;
  std::string source;
};
// One scripted conversation: the steps the fake agent plays, the session id given to
// run_acp_session, and the expected outcome.
struct AcpCase {
  std::string name;
  std::string session_id;
  Json steps;
  std::variant<Reply, std::string> outcome;  // the reply, or the error text
  // When given: the methods of the messages the client wrote, in order.
  std::vector<std::string> sent = {};
  AcpLimits limits = kQuick;
};
// gtest prints a failing parameter as its case name rather than dumping the steps.
void PrintTo(const AcpCase& c, std::ostream* os) { *os << c.name; }

// `error` may be any JSON. For example, error_reply(3, "no") answers the load with a plain string
// where an object would normally be.
Json error_reply(std::uint64_t id, Json error) {
  return step("stdout_json", {{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}});
}
// The text is written to stdout as it stands, not serialized as JSON. With newline false the line
// stays open, so the next raw step continues the same line.
Json raw(std::string_view text, bool newline = true) { return {{"stdout", text}, {"newline", newline}}; }

class AcpSession : public ::testing::TestWithParam<AcpCase> {};

TEST_P(AcpSession, EndsInItsOutcomeAndReleasesTheAgent) {
  const AcpCase& c = GetParam();
  if (c.name == "closed_stream" && test::under_wine()) {
    GTEST_SKIP() << "under Wine a pipe does not end while its writer lives, even after the writer closed "
                    "its standard output; Windows ends it at the close";
  }
  // Only the agent's "acp" run is scripted, so the client must get every answer it needs from
  // these steps.
  FakeCursor fake;
  fake.script(Json::array({FakeCursor::run("acp", c.steps)}));
  auto result = run_acp_session(c.session_id, "/w", "hi", c.limits);
  if (const auto* reply = std::get_if<Reply>(&c.outcome)) {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status, "completed");
    EXPECT_EQ(result->final_text, reply->text);
    EXPECT_EQ(result->source, reply->source);
    EXPECT_EQ(result->error, std::nullopt);
  } else {
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message(), StartsWith(std::get<std::string>(c.outcome)));
  }
  // Every way out closes the agent's input.
  ASSERT_TRUE(fake.wait_released());
  if (c.sent.empty()) return;
  std::vector<std::string> methods;
  // A written line without "method", such as an answer to one of the agent's own requests, appears
  // here as "-".
  for (const std::string& line : fake.requests()) methods.push_back(Json::parse(line).value("method", "-"));
  EXPECT_EQ(methods, c.sent);
}

// The opening takes ids 1 (initialize) and 2 (authenticate), and the load is answered as id 3 with
// a null result. A prompt that follows is therefore request 4.
const Json kLoaded = concat(acp_opening(), Json::array({take("session/load"), rpc_reply(3, nullptr)}));
Json loaded_then(Json steps) { return concat(kLoaded, std::move(steps)); }
Json opened_then(Json steps) { return concat(acp_opening(), std::move(steps)); }

// Two rules shape these cases. Chunks streamed before the load's reply are replay and not part of
// the reply, and stopReason "error" still completes. A refused load, or one answered with error
// null, falls back to session/new, and the prompt then carries the new id. Whitespace-only chunks
// and non-string text count as no text. A blank line ends the stream as a close would. A split
// line rejoins after 300 ms. Replies with ids 99, "4", 4.0 or -4, and a bare array, never end
// prompt 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcpSession,
    ::testing::Values(
        AcpCase{
            "chunks_make_the_reply", "s1",
            concat(acp_opening(), Json::array({take("session/load"), chunk("old replay"),
                                               rpc_reply(3, nullptr), take("session/prompt"), chunk("Hel"),
                                               chunk("lo"), rpc_reply(4, {{"stopReason", "error"}})})),
            Reply{"Hello", "cursor_acp_session_load"}},
        AcpCase{"result_text_wins_over_chunks", "s1",
                loaded_then(Json::array({take("session/prompt"), chunk("Hel"),
                                         rpc_reply(4, {{"content", {{"text", " whole "}}}})})),
                Reply{" whole ", "cursor_acp_session_load"}},
        AcpCase{
            "load_refused_creates_a_conversation",
            "",
            opened_then(Json::array(
                {take(R"(session/load.*"sessionId":"")"), error_reply(3, {{"code", -32602}}),
                 take("session/new"), rpc_reply(4, {{"sessionId", "fresh-1"}}),
                 take("\"sessionId\":\"fresh-1\""), rpc_reply(5, {{"message", {{"content", "new"}}}})})),
            Reply{"new", "cursor_acp_session_new"},
            {"initialize", "initialized", "authenticate", "session/load", "session/new", "session/prompt"}},
        AcpCase{"error_null_is_a_failure", "s1",
                opened_then(Json::array(
                    {take("session/load"),
                     step("stdout_json",
                          {{"error", nullptr}, {"id", 3}, {"jsonrpc", "2.0"}, {"result", Json::object()}}),
                     take("session/new"), rpc_reply(4, {{"sessionId", "n"}}), take("session/prompt"),
                     chunk("x"), rpc_reply(5)})),
                Reply{"x", "cursor_acp_session_new"}},
        AcpCase{"new_without_session_id", "s1",
                opened_then(Json::array({take("session/load"), error_reply(3, "no"), take("session/new"),
                                         rpc_reply(4, {{"sessionId", 4}})})),
                "session/new response missing sessionId"},
        AcpCase{
            "authenticate_refused",
            "s1",
            Json::array({take("\"initialize\""), rpc_reply(1), take("\"initialized\""), take("authenticate"),
                         error_reply(2, {{"code", -32000}, {"message", "login first"}})}),
            R"(cursor acp error: {"code":-32000,"message":"login first"})",
            {"initialize", "initialized", "authenticate"}},
        AcpCase{"no_text_at_all", "s1",
                loaded_then(Json::array({take("session/prompt"), chunk("  "),
                                         rpc_reply(4, {{"content", {{"text", 42}}}})})),
                "cursor acp completed without assistant text"},
        AcpCase{"silence_times_out", "s1", Json::array({take("\"initialize\"")}),
                "cursor acp request timed out", {}, kSilenceLimit},
        AcpCase{"blank_line", "s1", Json::array({take("\"initialize\""), raw("   ")}),
                "cursor agent acp closed stdout"},
        AcpCase{"closed_stream", "s1", Json::array({take("\"initialize\""), step("close", "stdout")}),
                "cursor agent acp closed stdout"},
        AcpCase{"not_json", "s1", Json::array({take("\"initialize\""), raw("{oops")}),
                "parse error at line 1"},
        AcpCase{"not_utf8", "s1", Json::array({take("\"initialize\""), step("stdout_hex", "7b c3 28 7d 0a")}),
                "stream did not contain valid UTF-8"},
        AcpCase{
            "split_line_and_ids_of_other_requests", "s1",
            concat(Json::array({take("\"initialize\""), raw(R"({"id":1,"jsonrpc":)", false),
                                step("sleep_ms", 300), raw(R"("2.0","result":{}})"), take("\"initialized\""),
                                take("authenticate"), rpc_reply(2), take("session/load"), rpc_reply(3)}),
                   Json::array({take("session/prompt"), rpc_reply(99, {{"content", {{"text", "other id"}}}}),
                                raw(R"({"id":"4","result":{"content":{"text":"text id"}}})"),
                                raw(R"({"id":4.0,"result":{"content":{"text":"fraction id"}}})"),
                                raw(R"({"id":-4,"result":{"content":{"text":"negative id"}}})"),
                                step("stdout_json", Json::array({1, 2})), chunk("ok"), rpc_reply(4)})),
            Reply{"ok", "cursor_acp_session_load"}}),
    [](const ::testing::TestParamInfo<AcpCase>& info) { return info.param.name; });

// nlohmann's object keeps its keys sorted, so every line is compared byte for byte. The cwd
// arrives trimmed to "/work/app", and "-h fix it" travels as prompt text. "initialized" has no id
// because it is a notification.
TEST(AcpSessionRequests, ExactlyTheseLinesInThisOrder) {
  FakeCursor fake;
  fake.script(Json::array({FakeCursor::run("acp", acp_replying("Hello"))}));
  auto result = run_acp_session("s1", "  /work/app  ", "-h fix it", kQuick);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(fake.wait_released());
  EXPECT_THAT(
      fake.requests(),
      ElementsAre(
          R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"zurdex","title":"Zurdex","version":"0.2.0"},"protocolVersion":1}})",
          R"({"jsonrpc":"2.0","method":"initialized","params":{}})",
          R"({"id":2,"jsonrpc":"2.0","method":"authenticate","params":{"methodId":"cursor_login"}})",
          R"({"id":3,"jsonrpc":"2.0","method":"session/load","params":{"cwd":"/work/app","mcpServers":[],"sessionId":"s1"}})",
          R"({"id":4,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":[{"text":"-h fix it","type":"text"}],"sessionId":"s1"}})"));
}

// The agent's own requests while the prompt waits: the known three are
// answered for integer ids, one that reuses the waiting request's id is a
// request all the same, an unknown request gets "Method not found", and
// notifications and text ids of the known methods get nothing.
TEST(AcpSessionRequests, AgentRequestsAreAnsweredAndTheWaitGoesOn) {
  FakeCursor fake;
  // A null id leaves out the "id" key, which turns the message into a notification.
  const auto agent_request = [](Json id, std::string_view method) {
    Json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", Json::object()}};
    if (!id.is_null()) message["id"] = std::move(id);
    return step("stdout_json", std::move(message));
  };
  // Each take after an agent request holds the script until the client's answer is written, which
  // pins the order of the answers. The text-id "7" request and "fs/changed" have no take because
  // they get no answer.
  fake.script(Json::array({FakeCursor::run("acp", loaded_then(Json::array({
                                                      take("session/prompt"),
                                                      agent_request("7", "session/request_permission"),
                                                      agent_request(nullptr, "fs/changed"),
                                                      agent_request(7, "session/request_permission"),
                                                      take("\"id\":7"),
                                                      agent_request(4, "cursor/ask_question"),
                                                      take("\"id\":4"),
                                                      agent_request("q-1", "terminal/create"),
                                                      take("q-1"),
                                                      agent_request(10, "cursor/create_plan"),
                                                      take("\"id\":10"),
                                                      chunk("after all that"),
                                                      rpc_reply(4),
                                                  })))}));
  auto result = run_acp_session("s1", "/w", "hi", kQuick);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->final_text, "after all that");
  ASSERT_TRUE(fake.wait_released());
  const auto lines = fake.requests();
  // That is five lines of the client's own (initialize through session/prompt) plus four answers.
  ASSERT_EQ(lines.size(), 9u);
  // Lines from index 5 on are the answers, in the order the agent asked.
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 5, lines.end()),
      ElementsAre(
          R"({"id":7,"jsonrpc":"2.0","result":{"outcome":{"optionId":"allow-once","outcome":"selected"}}})",
          R"({"id":4,"jsonrpc":"2.0","result":{"outcome":{"outcome":"skipped","reason":"relay unattended"}}})",
          R"({"error":{"code":-32601,"message":"Method not found"},"id":"q-1","jsonrpc":"2.0"})",
          R"({"id":10,"jsonrpc":"2.0","result":{"outcome":{"outcome":"accepted"}}})"));
}

// An agent that stops reading once the conversation is loaded, with a
// prompt larger than the pipe holds: the write of "session/prompt" gives up
// at the request limit, as a request that gets no answer does. The agent is
// let go, not killed, so the test ends it.
TEST(AcpSessionRequests, AnAgentThatStopsReadingTimesTheRequestOut) {
  FakeCursor fake;
  const auto pid_file = fake.file("agent.pid");
  // The pid is recorded only after the load, so an empty pid file means the run failed before the
  // agent stopped reading.
  fake.script(Json::array({FakeCursor::run(
      "acp", concat(kLoaded, Json::array({step("record_pid", pid_file.string()), step("hang", true)})))}));
  // 1 << 20 gives a prompt of 1048576 'p' characters.
  auto result = run_acp_session("s1", "/w", std::string(std::size_t{1} << 20, 'p'), kQuick);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cursor acp request timed out");
  const std::string pid = test::read_file(pid_file);
  ASSERT_FALSE(pid.empty()) << "the request ended before the agent stopped reading";
  // The agent hangs until killed, so the test ends it here.
  test::kill_process(std::stoll(pid));
}

TEST(AcpSessionStart, NoProgramAndAProgramThatCannotStart) {
  FakeCursor fake;
  // The override points at a missing file, and LOCALAPPDATA, HOME and PATH are moved away from any
  // real install, so no other place yields a program.
  fake.env().set("CURSOR_AGENT_BIN", fake.file("missing").string());
  fake.env().set("LOCALAPPDATA", std::nullopt);
  fake.env().set("HOME", fake.file("home").string());
  fake.env().set("PATH", fake.file("empty").string());
  auto missing = run_acp_session("s", "/w", "hi", kQuick);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "cursor agent CLI not found; install Cursor CLI or set CURSOR_AGENT_BIN");

  // A folder exists, so the finder yields it, and it cannot be run.
  fake.env().set("CURSOR_AGENT_BIN", fake.file("bin").string());
  auto not_started = run_acp_session("s", "/w", "hi", kQuick);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().message(), "failed to start agent acp");
}

TEST(AcpResultText, ContentTextElseMessageContent) {
  // content.text must be a non-blank string to win. When it is present but not a string,
  // message.content is not used either. message.content is returned untrimmed. A result that is
  // not an object yields nothing.
  const std::vector<std::pair<Json, std::optional<std::string>>> cases = {
      {{{"content", {{"text", "a"}}}, {"message", {{"content", "b"}}}}, "a"},
      {{{"message", {{"content", "  word  "}}}}, "  word  "},
      {{{"content", {{"text", 42}}}, {"message", {{"content", "b"}}}}, std::nullopt},
      {{{"content", {{"text", "   "}}}}, std::nullopt},
      {{{"stopReason", "end_turn"}}, std::nullopt},
      {Json::array({"a"}), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(acp_result_text(result), text) << result.dump();
}

TEST(ResolveWorkingFolder, TrimmedPathElseTheCurrentFolder) {
  // The current folder is taken before the calls, as the text that blank input must equal.
  const std::string here = platform::path_text(*platform::current_folder());
  // Surrounding spaces and newlines go, and a relative path stays relative.
  EXPECT_EQ(resolve_working_folder("  /work/app \n"), "/work/app");
  EXPECT_EQ(resolve_working_folder("relative"), "relative");
  EXPECT_EQ(resolve_working_folder(""), here);
  EXPECT_EQ(resolve_working_folder(" \t "), here);
}

TEST(ForwardAgentStderr, NonBlankLinesWithTheirPrefixUntilTheStreamFails) {
  auto pipe = platform::make_pipe();
  ASSERT_TRUE(pipe);
  // All the output is written and the write end closed first, so the blocking forward reads to the
  // end on this thread. The line after "last" ends the forwarding, so "never" is never written.
  ASSERT_TRUE(pipe->write.write_all("boom\n   \n  spaced \r\nlast\n\xc3\x28\nnever\n"));
  pipe->write.close();
  std::vector<std::string> written;
  forward_agent_stderr(std::move(pipe->read),
                       [&written](std::string_view text) { written.emplace_back(text); });
  // The blank line is skipped, and "  spaced \r\n" keeps its inner spaces but loses the carriage
  // return.
  EXPECT_THAT(written, ElementsAre("[acp:stderr] boom\n", "[acp:stderr]   spaced \n", "[acp:stderr] last\n"));
}

// What the echoes write, taken from their threads.
class EchoedLines {
 public:
  // Echo threads call this, hence the lock.
  void add(std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  // Returns the collected lines and empties the list, so each check sees only what came after the
  // previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Just before the process ends, an echo whose agent lives on (its end of
// the pipe open, nothing more coming) writes the whole lines the agent has
// already written, and the wait for it ends as soon as it has. So does an
// echo started after that point.
TEST(AgentStderrEcho, WritesWhatIsAlreadyThereBeforeTheProcessEnds) {
  // The callback holds its own shared_ptr, so the collector outlives any echo thread that still
  // holds a copy.
  auto echoed = std::make_shared<EchoedLines>();
  const auto write = [echoed](std::string_view text) { echoed->add(text); };
  // Far above any wait here: only an echo that is never woken meets it.
  constexpr auto kBound = std::chrono::minutes(5);

  auto agent = platform::make_pipe();
  ASSERT_TRUE(agent);
  // The write end stays open to play an agent that lives on. "half a li" has no newline and is not
  // echoed, and the blank line is dropped.
  ASSERT_TRUE(agent->write.write_all("first\n  \nsecond\nhalf a li"));
  start_agent_stderr_echo(std::move(agent->read), write);
  // This returns once the two whole lines are out, long before kBound.
  finish_agent_stderr_echoes(kBound);
  EXPECT_THAT(echoed->take(), ElementsAre("[acp:stderr] first\n", "[acp:stderr] second\n"));

  auto late = platform::make_pipe();
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->write.write_all("late\n"));
  // This echo starts after the previous finish, and it too must get its line out at the next
  // finish.
  start_agent_stderr_echo(std::move(late->read), write);
  finish_agent_stderr_echoes(kBound);
  EXPECT_THAT(echoed->take(), ElementsAre("[acp:stderr] late\n"));
}

}  // namespace
}  // namespace zur::adapters
