// Child processes: arguments, working folder, environment, exit codes,
// killing, waiting, releasing, start failures. The fake agent is the child.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_reader.h"
#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/process_fixture.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::json_lines;
using test::ProcessTest;
using test::read_pid;
using test::TempDir;
using test::wait_until;

// Each argument goes to the child as one exact argv entry. The list includes an empty string,
// embedded quotes, a leading dash, shell characters such as $HOME and *, non-ASCII text, a
// backslash and a newline. Any quoting, splitting or shell expansion while the child starts would
// change at least one entry, and the vector comparison below would then fail.
TEST_F(ProcessTest, ArgumentsArriveVerbatim) {
  const std::vector<std::string> args = {"plain",    "with space", "\"quoted\"",       "-x",
                                         "--flag=1", "",           "caf\u00e9 \u4e16", "$HOME",
                                         "*",        "a\\b",       "line\nbreak",      "'single'"};
  const auto record = dir_ / "args.jsonl";
  // The JSON array lists the steps the fake agent performs. Here its one step writes a JSONL
  // record of what it received. run_program runs the child to its end and yields its exit code and
  // stderr, which is printed when the code is not 0.
  auto run = test::run_program(agent(json::array({{{"record_args", record.string()}}}), args));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["args"].get<std::vector<std::string>>(), args);
  // argv0 must be the agent binary path exactly as passed, so the program name is not rewritten on
  // the way.
  EXPECT_EQ(lines[0]["argv0"], test::fake_agent_binary().string());
}

TEST_F(ProcessTest, WorkingFolderIsSetAndInheritedOtherwise) {
  const auto record = dir_ / "args.jsonl";
  std::filesystem::create_directories(dir_ / "work");
  auto options = agent(json::array({{{"record_args", record.string()}}}));
  options.cwd = (dir_ / "work").string();
  ASSERT_TRUE(test::run_program(options));
  // Once cwd is cleared, the child must inherit this test process's current directory. The second
  // record line checks exactly that.
  options.cwd.reset();
  ASSERT_TRUE(test::run_program(options));
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 2U);
  // The expected path is made canonical, so a symbolic link or relative part in dir_ does not make
  // two names for the same folder differ.
  EXPECT_EQ(lines[0]["cwd"], std::filesystem::canonical(dir_ / "work").string());
  EXPECT_EQ(lines[1]["cwd"], std::filesystem::current_path().string());
}

TEST_F(ProcessTest, EnvironmentChangesSetAndRemoveVariables) {
  // These variables are set in this test process itself, so ZUR_INHERITED reaches the child only
  // through inheritance and not through options.env.
  test::ScopedEnv parent_env;
  parent_env.set("ZUR_INHERITED", "from parent");
  parent_env.set("ZUR_TO_REMOVE", "gone");
  const auto record = dir_ / "env.jsonl";
  auto options =
      agent(json::array({{{"record_env", record.string()},
                          {"names", {"ZUR_INHERITED", "ZUR_TO_REMOVE", "ZUR_NEW", "ZUR_TWICE"}}}}));
  // An entry with nullopt removes the variable, so the child records null for ZUR_TO_REMOVE. For
  // the two ZUR_TWICE entries the later one wins, so the child sees "second" and not "first".
  options.env.emplace_back("ZUR_TO_REMOVE", std::nullopt);
  options.env.emplace_back("ZUR_NEW", "new value");
  options.env.emplace_back("ZUR_TWICE", "first");
  options.env.emplace_back("ZUR_TWICE", "second");
  auto run = test::run_program(options);
  ASSERT_TRUE(run);
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["env"], json({{"ZUR_INHERITED", "from parent"},
                                   {"ZUR_TO_REMOVE", nullptr},
                                   {"ZUR_NEW", "new value"},
                                   {"ZUR_TWICE", "second"}}));
}

TEST_F(ProcessTest, KillEndsAHangingChild) {
  auto child = Child::start(agent(json::array({{{"hang", true}}})));
  ASSERT_TRUE(child);
  // try_wait yields a result holding an optional status. A successful result with an empty status
  // means the child is still running, which the hang step guarantees here.
  auto before = child->try_wait();
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  // test::killed_exit_code gives the code a killed process reports on this platform, so the test
  // does not hard-code a signal number or an exit value.
  EXPECT_EQ(status->code, test::killed_exit_code());
  EXPECT_TRUE(child->kill());  // harmless once it has exited
  // After wait has collected the child, try_wait succeeds again and returns the same stored
  // status. It does not fail as it would on an unknown process.
  auto after = child->try_wait();
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->code, test::killed_exit_code());
}

TEST_F(ProcessTest, TryWaitSeesAnExitWithoutBlocking) {
  auto options = agent(json::array({{{"exit", 3}}}));
  // Only stdout is piped; its end of input is the only sign the test uses that the child is
  // exiting.
  options.stdout_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  // The end of its standard output says the child is exiting.
  auto out = child->take_stdout();
  std::array<char, 16> buf{};
  // This read returns once the child's output closes. Polling therefore starts only after the
  // child is on its way out, and the wait below stays short.
  ASSERT_TRUE(out->read_some(buf));
  std::optional<ExitStatus> status;
  // The exit can be noticed only a little after the pipe closes, so try_wait is polled until it
  // reports a status. Every single call must still succeed.
  EXPECT_TRUE(wait_until([&] {
    auto r = child->try_wait();
    EXPECT_TRUE(r);
    if (r && *r) status = **r;
    return status.has_value();
  }));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3U);
}

// What each stop rule ends of a child that started a process of its own:
// KillTree reaches that process also once the child has exited, unless the
// child ended normally (waited for, then dropped): what it left running on
// purpose stays.
TEST_F(ProcessTest, TheStopRuleSaysWhetherWhatTheChildStartedEndsWithIt) {
  // These are what the test does with the handle after the child has started its sleeper
  // grandchild. "Drop" means the handle is replaced by an empty Child, and "Stop" means stop() is
  // called.
  enum class Then {
    StopWhileRunning,
    DropWhileRunning,
    StopOnceExited,
    StopOnceWaitedFor,
    DropOnceWaitedFor
  };
  struct Case {
    const char* name;
    StopRule rule;
    Then then;
    bool grandchild_ends;
  };
  const Case cases[] = {
      {"process alone", StopRule::KillProcess, Then::StopWhileRunning, false},
      {"process alone, dropped", StopRule::KillProcess, Then::DropWhileRunning, false},
      {"tree", StopRule::KillTree, Then::StopWhileRunning, true},
      {"tree, dropped", StopRule::KillTree, Then::DropWhileRunning, true},
      {"tree, leader exited", StopRule::KillTree, Then::StopOnceExited, true},
      {"tree, leader reaped", StopRule::KillTree, Then::StopOnceWaitedFor, true},
      {"tree, ended normally", StopRule::KillTree, Then::DropOnceWaitedFor, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the three "Once" cases let the child exit by itself; the two "WhileRunning" cases make
    // it hang.
    const bool exits = c.then != Then::StopWhileRunning && c.then != Then::DropWhileRunning;
    const auto grandchild_file = dir_ / "grandchild.pid";
    // Every case writes the same pid file, so a leftover from the previous case is removed first.
    // Otherwise read_pid could return a stale grandchild.
    std::filesystem::remove(grandchild_file);
    // The steps run in this order: start a 20-second sleeper and write its pid, print "spawned",
    // then exit with 0 or hang. This line is printed only after the pid file is written, so it
    // serves as the point where the test can sync.
    auto options = agent(json::array({{{"spawn_sleeper", grandchild_file.string()}, {"ms", 20000}},
                                      {{"stdout", "spawned"}},
                                      exits ? json{{"exit", 0}} : json{{"hang", true}}}));
    options.stdout_mode = Stdio::Pipe;
    options.stop = c.rule;
    auto child = Child::start(options);
    ASSERT_TRUE(child);
    LineReader out(*child->take_stdout());
    // The wait for this line is bounded at 10 seconds, so a child that never prints fails the test
    // and does not block it.
    auto line = out.read_line(deadline_after(10s));
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, "spawned");
    const long grandchild = read_pid(grandchild_file);
    // Exited and not reaped yet (POSIX: a zombie).
    if (exits) {
      // The child has ended here but has not been waited for, which is the state the "leader
      // exited" case needs.
      ASSERT_TRUE(wait_until([&] { return test::process_ended(child->id()); }));
    }
    if (c.then == Then::StopOnceWaitedFor || c.then == Then::DropOnceWaitedFor) {
      ASSERT_TRUE(child->wait());
    }
    if (c.then == Then::DropWhileRunning || c.then == Then::DropOnceWaitedFor) {
      *child = Child();
    } else {
      // stop() applies the chosen StopRule. The next wait must still succeed, which shows that
      // stopping also collects the child.
      child->stop();
      EXPECT_TRUE(child->wait());  // stopped means reaped
    }
    if (c.grandchild_ends) {
      EXPECT_TRUE(wait_until([&] { return test::process_ended(grandchild); }));
    } else {
      // The grandchild must still be alive here. It is then killed by hand, so the 20-second
      // sleeper does not outlive the test.
      EXPECT_FALSE(test::process_gone(grandchild));
      test::kill_process(grandchild);
    }
  }
}

TEST_F(ProcessTest, MovedHandleOwnsTheProcess) {
  auto started = Child::start(agent(json::array({{{"exit", 5}}})));
  ASSERT_TRUE(started);
  // The process moves first into a new Child and then, by move assignment, into a default-made
  // one. Only the last owner can wait for it.
  Child moved(std::move(*started));
  Child assigned;
  assigned = std::move(moved);
  auto status = assigned.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5U);
  EXPECT_FALSE(moved.wait());  // the moved-from handle has no process
}

TEST_F(ProcessTest, AHandleNotKilledOnDropIsStillReaped) {
  long pid = 0;
  {
    auto options = agent(json::array({{{"sleep_ms", 50}}}));
    // With Release the handle does not kill the child when it is dropped at the end of this block.
    options.stop = StopRule::Release;
    auto child = Child::start(options);
    ASSERT_TRUE(child);
    // The pid is copied out before the handle goes away, because only the pid can be checked
    // afterwards.
    pid = child->id();
  }
  // Not killed: it ends by itself, and the background reaper collects it
  // (an unreaped zombie would still answer kill(pid, 0)).
  EXPECT_TRUE(wait_until([&] { return test::process_gone(pid); }));
}

TEST_F(ProcessTest, ReleasedChildGoesOnAndIsReaped) {
  const auto marker = dir_ / "finished";
  auto options = agent(json::array({{{"sleep_ms", 50}}, {{"append", marker.string()}, {"line", "done"}}}));
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  const long pid = child->id();
  // After release, this handle no longer controls the process. Wait and kill both fail, and the
  // child runs its sleep step and then its append step by itself.
  child->release();
  EXPECT_FALSE(child->wait());  // neither waited for by the caller...
  EXPECT_FALSE(child->kill());  // ...nor killed
  *child = Child();             // dropping the handle does not kill it either
  EXPECT_TRUE(wait_until([&] { return test::process_gone(pid); }));
  // The marker holds the append step's line, which shows that the released child finished its
  // steps and was not cut short.
  EXPECT_EQ(test::read_file(marker), "done\n");
}

TEST_F(ProcessTest, WaitClosesStandardInputFirst) {
  auto options = agent(json::array({{{"drain_stdin", true}}, {{"exit", 4}}}));
  // The stdin pipe is never taken. If wait did not close the parent's end first, the drain step
  // would never see the input end, and wait would block forever.
  options.stdin_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  auto status = child->wait();  // the child reads until its input ends
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4U);
}

TEST_F(ProcessTest, NullStandardInputEndsAtOnce) {
  // stdin_mode is left at its default. The test expects the child's input to be empty at once, so
  // the expect step finds no line.
  auto child = Child::start(agent(json::array({{{"expect", "x"}}})));
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 98U);  // the fake agent's "input ended before the expected line"
}

TEST_F(ProcessTest, PipesCanBeTakenOnce) {
  auto options = agent(json::array());
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  // Each take_ call hands out its pipe end only once, and a second call returns nothing.
  // take_stderr is empty from the start because stderr was never piped.
  EXPECT_TRUE(child->take_stdin());
  EXPECT_FALSE(child->take_stdin());
  EXPECT_TRUE(child->take_stdout());
  EXPECT_FALSE(child->take_stdout());
  EXPECT_FALSE(child->take_stderr());  // not asked for
  // The taken pipe ends were dropped at once, so the child sees its input end and exits, and wait
  // returns.
  ASSERT_TRUE(child->wait());
}

}  // namespace
}  // namespace zur::platform
