// The command-under-a-limit run and the reply watch that the desktop-agent
// and Claude Code adapters share.
#include "adapters/limit_then_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_agent_setup.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/wait_until.h"

namespace zur::adapters {
namespace {

using namespace std::chrono_literals;
using test::Json;
using test::step;
namespace fs = std::filesystem;

// A limit that a run is meant to reach: far above a start of the fake on a
// loaded machine, so that what it writes first has come before it.
constexpr auto kReachedLimit = 3s;

class LimitedRunTest : public ::testing::Test {
 protected:
  platform::StartOptions fake(const Json& steps) {
    const fs::path script = test::write_fake_script(dir_ / "script.json", {{"steps", steps}});
    return {.program = test::fake_agent_binary().string(),
            .args = {"chat"},
            .env = {test::fake_script_env(script)}};
  }
  test::TempDir dir_;
};

TEST_F(LimitedRunTest, CollectsBothOutputsDecodedAndTrimmedWithTheExitCode) {
  auto run = run_with_limit(fake(Json::array({step("stdout", "  out one"), step("stderr", "err\n"),
                                              step("stdout_hex", "c3 28 0a"), step("exit", 2)})),
                            10s);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit.code, 2U);
  EXPECT_EQ(run->stdout_text, "out one\n\xEF\xBF\xBD(");
  EXPECT_EQ(run->stderr_text, "err");
}

TEST_F(LimitedRunTest, AChildStillRunningAtTheLimitIsKilled) {
  const fs::path pid_file = dir_ / "pid";
  auto run = run_with_limit(fake(Json::array({step("record_pid", pid_file.string()),
                                              step("stdout", "partial"), step("hang", true)})),
                            kReachedLimit);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->stdout_text, "partial");
  std::ifstream in(pid_file);
  std::int64_t pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_TRUE(test::process_gone(pid)) << "the command outlived its limit";
}

// A process of the command's own keeps the outputs open after the command
// exited: the run waits for the outputs, so it counts as running until the
// limit, and only the command's own process is ended.
TEST_F(LimitedRunTest, AGrandchildHoldingTheOutputsKeepsTheCommandRunning) {
  const fs::path sleeper = dir_ / "sleeper";
  Json spawn = step("spawn_sleeper", sleeper.string());
  spawn["keep_streams"] = true;
  auto run =
      run_with_limit(fake(Json::array({step("stdout", "sent"), spawn, step("exit", 0)})), kReachedLimit);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->stdout_text, "sent");
  std::int64_t pid = 0;
  ASSERT_TRUE(test::wait_until([&] { return bool(std::ifstream(sleeper) >> pid); }));
  EXPECT_FALSE(test::process_gone(pid)) << "a process the command started was ended";
  test::kill_process(pid);
}

// The input reaches the command whole, then its end; a command that does not
// read it holds the run no longer than the limit.
TEST_F(LimitedRunTest, TheInputIsWrittenWithinTheLimit) {
  const std::string input = "line one\n--help\n" + std::string(std::size_t{1} << 20, 'x') + " \n";
  const fs::path got = dir_ / "stdin";
  auto read = run_with_limit(fake(Json::array({step("record_stdin", got.string()), step("stdout", "done")})),
                             20s, input);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_FALSE(read->timed_out);
  EXPECT_EQ(read->stdout_text, "done");
  EXPECT_EQ(test::read_file(got), input);

  const fs::path pid_file = dir_ / "pid";
  auto ignored = run_with_limit(
      fake(Json::array({step("record_pid", pid_file.string()), step("hang", true)})), 2s, input);
  ASSERT_TRUE(ignored.has_value()) << ignored.error().message();
  EXPECT_TRUE(ignored->timed_out);
  std::ifstream in(pid_file);
  std::int64_t pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_TRUE(test::process_gone(pid)) << "the command outlived its limit";
}

TEST_F(LimitedRunTest, AProgramThatCannotStartIsAnError) {
  auto run = run_with_limit({.program = (dir_ / "missing").string()}, 1s);
  EXPECT_FALSE(run.has_value());
}

struct WatchCase {
  std::string name;
  std::vector<Result<std::size_t>> counts;  // one per pass, the last repeated
  std::vector<Result<sessions::ReplyLook>> replies;
  std::size_t baseline;
  std::optional<std::string> reply;  // expected
  std::optional<std::string> error;  // expected
  std::size_t passes;                // counts taken
  // Short where the window closing is what is checked; elsewhere it is
  // never reached.
  std::chrono::milliseconds window = 20s;
};

using Look = Result<sessions::ReplyLook>;
Look look(std::optional<std::string> reply, bool line_being_written = false) {
  return sessions::ReplyLook{.reply = std::move(reply), .line_being_written = line_being_written};
}

TEST(ReplyWatchTest, Table) {
  const std::vector<WatchCase> cases = {
      {"grown at once", {3}, {look("hi")}, 2, "hi", {}, 1},
      {"never grows", {2}, {}, 2, {}, {}, 0, 250ms},
      {"grows without a reply, then with one", {2, 3, 3}, {look({}), look("late")}, 2, "late", {}, 3},
      // The agent was caught writing the new turn: what the lines before it
      // gave is no reply, the next look's whole line is.
      {"a line being written, then whole",
       {3},
       {look("old answer", true), look("old answer", true), look("new answer")},
       2,
       "new answer",
       {},
       3},
      {"a line being written to the end", {3}, {look("old answer", true)}, 2, {}, {}, 0, 250ms},
      {"a failing count skips the pass", {fail("busy"), 5}, {look("x")}, 0, "x", {}, 2},
      {"a reader error ends the watch", {1}, {Look(fail("bad line"))}, 0, {}, "bad line", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t count_calls = 0;
    std::size_t reply_calls = 0;
    auto result = watch_for_reply({
        .window = c.window,
        .pause = 5ms,
        .count = [&]() -> Result<std::size_t> {
          const auto& r = c.counts[std::min(count_calls, c.counts.size() - 1)];
          ++count_calls;
          return r;
        },
        .latest = [&]() -> Look {
          const auto& r = c.replies[std::min(reply_calls, c.replies.size() - 1)];
          ++reply_calls;
          return r;
        },
        .baseline = c.baseline,
    });
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.reply);
    }
    if (c.passes > 0) {
      EXPECT_EQ(count_calls, c.passes);
    } else {
      EXPECT_GT(count_calls, 1U) << "the watch looks again until the window closes";
    }
  }
}

}  // namespace
}  // namespace zur::adapters
