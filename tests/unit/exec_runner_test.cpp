// The exec runner: events into an ExecResult, deadlines and cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "adapters/codex/exec_runner.h"
#include "platform/streams.h"
#include "support/codex_fake.h"
#include "support/wait_until.h"

namespace zur::adapters {
namespace {

using test::agent_message;
using test::FakeCodex;
using test::Json;
using test::step;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the event table -------------------------------------------------------

struct TranscriptCase {
  std::string name;
  std::vector<std::string> stdout_lines;
  std::vector<std::string> replies;
  std::vector<std::string> error_lines;
  std::optional<std::string> thread_id;
};

// Each case feeds its standard output lines, in order, to a fresh transcript and compares the
// three fields it fills; the name only labels a failing case.
TEST(ExecTranscript, EventTable) {
  // Shared by two cases: once after a thread start and once after an empty message, where it shows
  // that a second reply still follows an empty one.
  const std::string message_a = R"({"type":"item.completed","item":{"type":"agent_message","text":"a"}})";
  const std::vector<TranscriptCase> cases = {
      {"thread and two messages",
       {R"({"type":"thread.started","thread_id":"t1"})", message_a,
        R"({"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"b"}})"},
       {"a", "b"},
       {},
       "t1"},
      {"later thread id replaces earlier",
       {R"({"type":"thread.started","thread_id":"t1"})", R"({"type":"thread.started","thread_id":"t2"})"},
       {},
       {},
       "t2"},
      {"thread start without a text id forgets the id",
       {R"({"type":"thread.started","thread_id":"t1"})", R"({"type":"thread.started"})"},
       {},
       {},
       std::nullopt},
      {"thread id of another type forgets the id",
       {R"({"type":"thread.started","thread_id":"t1"})", R"({"type":"thread.started","thread_id":7})"},
       {},
       {},
       std::nullopt},
      {"empty agent message counts",
       {R"({"type":"item.completed","item":{"type":"agent_message","text":""}})", message_a},
       {"", "a"},
       {},
       std::nullopt},
      {"error and turn.failed messages",
       {R"({"type":"error","message":"reconnecting"})",
        R"({"type":"turn.failed","error":{"message":"quota"}})"},
       {},
       {"reconnecting", "quota"},
       std::nullopt},
      {"blank messages say nothing and are passed over",
       {R"({"type":"error","message":""})", R"({"type":"turn.failed","error":{"message":" \t"}})",
        R"({"type":"error","message":"auth"})"},
       {},
       {"auth"},
       std::nullopt},
      {"members of the wrong shape add nothing",
       {R"({"type":"error","message":5})", R"({"type":"turn.failed","error":{}})",
        R"({"type":"turn.failed","error":"quota"})",
        R"({"type":"item.completed","item":{"type":"agent_message"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":3}})",
        R"({"type":"item.completed","item":{"type":"reasoning","text":"thinking"}})",
        R"({"type":"item.started","item":{"type":"agent_message","text":"partial"}})"},
       {},
       {},
       std::nullopt},
      {"lines that are no event are passed over",
       {"", "   ", "Reading prompt from stdin...", "[1,2]", R"("text")", R"({"type":5})",
        R"({"message":"x"})", R"({"type":"error","message":"x"} trailing)",
        R"({"type":"error","message":"cut)"},
       {},
       {},
       std::nullopt},
      {"a number too large for 64 bits is still JSON",
       {R"({"type":"item.completed","usage":123456789012345678901234567890,)"
        R"("item":{"type":"agent_message","text":"big"}})"},
       {"big"},
       {},
       std::nullopt},
  };
  // A new transcript per case keeps replies, error lines and the thread id of one case from
  // leaking into the next.
  for (const TranscriptCase& c : cases) {
    ExecTranscript transcript;
    for (const std::string& line : c.stdout_lines) transcript.take_stdout_line(line);
    EXPECT_EQ(transcript.replies, c.replies) << c.name;
    EXPECT_EQ(transcript.error_lines, c.error_lines) << c.name;
    EXPECT_EQ(transcript.thread_id, c.thread_id) << c.name;
  }
}

// Only empty or whitespace-only lines are dropped: "" and " \t" vanish, while "  WARN slow  "
// keeps its surrounding spaces.
TEST(ExecTranscript, StandardErrorLinesAreKeptAsReadUnlessBlank) {
  ExecTranscript transcript;
  for (std::string line : {"  WARN slow  ", "", " \t", "fatal"}) transcript.take_stderr_line(line);
  EXPECT_EQ(transcript.error_lines, (std::vector<std::string>{"  WARN slow  ", "fatal"}));
}

TEST(ExecTranscript, FinishReportsTheExit) {
  struct Case {
    std::string name;
    std::vector<std::string> error_lines;
    // Unsigned 32 bits, so a code with the high bit set, such as 0xC0000005, fits without turning
    // negative.
    std::uint32_t code;
    std::string status;
    std::optional<std::string> error;
  };
  // Traced: exit 0 gives "completed" and no error even with a fatal line; a nonzero exit takes the
  // first line lacking "WARN ", else the first line; "warn: x" is lowercase, so it counts as that
  // fatal line ahead of "WARN y"; with no lines the status is named, 1 in decimal and 0xC0000005
  // in lowercase hex.
  const std::vector<Case> cases = {
      {"exit 0 ignores error lines", {"fatal"}, 0, "completed", std::nullopt},
      {"warning before the fatal line",
       {"2024 WARN codex: slow", "fatal: no auth"},
       1,
       "failed",
       "fatal: no auth"},
      {"only a warning", {"WARN only"}, 1, "failed", "WARN only"},
      {"WARN needs its capitals and the space", {"warn: x", "WARN y"}, 1, "failed", "warn: x"},
      {"no lines", {}, 1, "failed", "codex exited with status exit code: 1"},
      {"high bit set", {}, 0xC0000005U, "failed", "codex exited with status exit code: 0xc0000005"},
  };
  for (const Case& c : cases) {
    ExecTranscript transcript;
    // Replies and thread id are set by hand to show that finish joins replies with a blank line
    // ("x\n\ny") and passes the thread id on whatever the exit.
    transcript.replies = {"x", "y"};
    transcript.thread_id = "t9";
    transcript.error_lines = c.error_lines;
    const ExecResult result = transcript.finish({.code = c.code});
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.final_text, "x\n\ny") << c.name;
    EXPECT_EQ(result.thread_id, "t9") << c.name;
  }
}

// ---- runs of the fake -------------------------------------------------------

class ExecRun : public ::testing::Test {
 protected:
  // The one "exec" run of the script.
  void play(Json steps) { fake_.script(Json::array({{{"match", {"exec"}}, {"steps", std::move(steps)}}})); }
  // "exec --json" always leads and the extras follow, so command({"--", "-h"}) reaches the fake as
  // exec, --json, --, -h.
  ExecCommand command(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"exec", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The fake is installed as "codex" in its bin folder, and play's script answers it only for
    // arguments matching "exec".
    return {.program = (fake_.bin() / "codex").string(), .args = std::move(args)};
  }
  // The record_pid step writes the child's pid here; the file appearing is the sign that the child
  // is running.
  fs::path pid_file() const { return fake_.file("pid"); }
  Json record_pid() const { return step("record_pid", pid_file().string()); }

  FakeCodex fake_;
};

// A warning on standard error and a line that is not JSON leave a run that exits 0 completed, with
// both replies and the thread id.
TEST_F(ExecRun, CompletedRunWithThreadAndMessages) {
  const fs::path args = fake_.file("args.jsonl");
  play(Json::array({
      step("record_args", args.string()),
      step("stdout", R"({"type":"thread.started","thread_id":"t1"})"),
      step("stderr", "2025-01-01 WARN codex_core: slow"),
      step("stdout", "not json at all"),
      agent_message("a"),
      agent_message("b"),
  }));
  auto result = run_codex_exec(command({"--", "-h"}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "completed");
  EXPECT_EQ(result->final_text, "a\n\nb");
  EXPECT_EQ(result->thread_id, "t1");
  EXPECT_EQ(result->error, std::nullopt);
  // One inner vector per run: exactly one run, whose arguments are the ones command built, in
  // order.
  EXPECT_EQ(test::recorded_args(args),
            (std::vector<std::vector<std::string>>{{"exec", "--json", "--", "-h"}}));
}

TEST_F(ExecRun, FailedRunNamesTheFatalLineAfterWarnings) {
  play(Json::array({
      step("stderr", "WARN retrying"),
      step("stdout", R"({"type":"turn.failed","error":{"message":"stream disconnected"}})"),
      step("exit", 1),
  }));
  auto result = run_codex_exec(command());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "failed");
  // Which of the two streams is read first is not fixed, but only one line
  // lacks "WARN ".
  EXPECT_EQ(result->error, "stream disconnected");
}

// Blank messages are dropped as they arrive, so nothing is left to name and the error falls back
// to the exit status.
TEST_F(ExecRun, FailedRunWithOnlyBlankErrorMessagesNamesTheExitStatus) {
  play(Json::array({
      step("stdout", R"({"type":"error","message":""})"),
      step("stdout", R"({"type":"turn.failed","error":{"message":""}})"),
      step("exit", 3),
  }));
  auto result = run_codex_exec(command());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "failed");
  EXPECT_EQ(result->error, "codex exited with status exit code: 3");
}

// The fatal line comes 50 ms after standard output ends; it is named only because standard error
// is still read after that, otherwise "WARN slow" would be the only line.
TEST_F(ExecRun, FatalLineWrittenAfterStandardOutputClosedIsStillSeen) {
  play(Json::array({
      step("stderr", "WARN slow"),
      step("close", "stdout"),
      step("sleep_ms", 50),
      step("stderr", "fatal: no model"),
      step("exit", 2),
  }));
  auto result = run_codex_exec(command());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->error, "fatal: no model");
}

// A reply written before a failing exit still lands in final_text next to the exit-status error.
TEST_F(ExecRun, FailedRunWithoutErrorLinesNamesTheExitStatus) {
  play(Json::array({agent_message("partial"), step("exit", 2)}));
  auto result = run_codex_exec(command());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "failed");
  EXPECT_EQ(result->final_text, "partial");
  EXPECT_EQ(result->error, "codex exited with status exit code: 2");
}

// End of file on standard error alone does not finish the run; standard output is still read, so
// the later message arrives.
TEST_F(ExecRun, StandardErrorClosingEarlyDoesNotEndTheRun) {
  play(Json::array({
      step("close", "stderr"),
      step("sleep_ms", 50),
      agent_message("after stderr closed"),
  }));
  auto result = run_codex_exec(command());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->final_text, "after stderr closed");
}

// The bytes hold a sequence that is not valid UTF-8, and "hang" keeps the child alive, so the run
// must end it itself; no_codex_left checks that it did.
TEST_F(ExecRun, InvalidUtf8IsAReadErrorAndTheChildIsKilled) {
  play(Json::array({step("stdout_hex", "7b 22 c3 28 22 7d 0a"), step("hang", true)}));
  auto result = run_codex_exec(command());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
  EXPECT_TRUE(test::no_codex_left());
}

// A program that cannot start is an error value, not an ExecResult with a failed status.
TEST_F(ExecRun, ProgramThatCannotStart) {
  auto result = run_codex_exec({.program = (fake_.bin() / "no-such-codex").string(), .args = {"exec"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to start codex exec");
}

// Sets the flag once the fake has written `marker` (at the latest when the
// wait for it gives up, so the run ends either way).
std::thread set_when_written(const CancelFlag& flag, const fs::path& marker) {
  // Captured by value so the thread does not depend on the caller's locals; the flag is
  // pointer-like (it takes nullptr and "->"), so the copy reaches the same flag the run polls.
  return std::thread([flag, marker] {
    // The flag is set even when the wait gives up, so a test never blocks on a run that no one
    // cancels.
    EXPECT_TRUE(test::wait_until([&] { return !test::file_lines(marker).empty(); }));
    flag->store(true);
  });
}

// The pid is recorded first, so the flag is set only once the child is running and silent, which
// tests cancelling while no output arrives.
TEST_F(ExecRun, FlagSetWhileCodexIsSilentInterruptsAndKills) {
  play(Json::array({record_pid(), step("hang", true)}));
  CancelFlag flag = make_cancel_flag();
  std::thread setter = set_when_written(flag, pid_file());
  // Cancelling is not an error: the call succeeds with status "interrupted" and a fixed error
  // text.
  auto result = run_codex_exec(command(), flag);
  setter.join();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "interrupted");
  EXPECT_EQ(result->final_text, "");
  EXPECT_EQ(result->error, "agent run cancelled");
  EXPECT_TRUE(test::no_codex_left());
}

// The flag is set before the start, so even the message the fake would write first is never read
// and final_text stays empty.
TEST_F(ExecRun, FlagAlreadySetStopsBeforeReadingAnything) {
  play(Json::array({agent_message("never read"), step("hang", true)}));
  CancelFlag flag = make_cancel_flag();
  flag->store(true);
  auto result = run_codex_exec(command(), flag);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "interrupted");
  EXPECT_EQ(result->final_text, "");
  EXPECT_EQ(result->error, "agent run cancelled");
}

// The marker is appended after standard output closes, so cancelling is tested while the child no
// longer writes anything yet has not exited.
TEST_F(ExecRun, FlagStopsAProcessThatClosedItsOutputButLingers) {
  const fs::path closed = fake_.file("closed");
  play(Json::array({agent_message("done"),
                    step("close", "stdout"),
                    {{"append", closed.string()}, {"line", "closed"}},
                    step("hang", true)}));
  CancelFlag flag = make_cancel_flag();
  std::thread setter = set_when_written(flag, closed);
  auto result = run_codex_exec(command(), flag);
  setter.join();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "interrupted");
  EXPECT_TRUE(test::no_codex_left());
}

// Two tails: silent with standard output open, and standard output closed with the child still
// alive; both must end at the deadline.
TEST_F(ExecRun, DeadlineEndsASilentRunAsATimeoutAndKills) {
  for (Json tail :
       {Json::array({step("hang", true)}), Json::array({step("close", "stdout"), step("hang", true)})}) {
    // A message is read before the silence, yet a timeout discards it: the result is an error, not
    // an ExecResult.
    Json steps = Json::array({agent_message("x")});
    for (Json& s : tail) steps.push_back(std::move(s));
    play(std::move(steps));
    // nullptr runs without a cancel flag, so only the 300 ms deadline can end the hang.
    auto result = run_codex_exec(command(), nullptr, {.deadline = deadline_after(300ms)});
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_timeout(result.error())) << result.error().message();
    EXPECT_TRUE(test::no_codex_left());
  }
}

}  // namespace
}  // namespace zur::adapters
