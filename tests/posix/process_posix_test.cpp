// Child processes, the POSIX side: death by signal, reaping, SIGPIPE,
// descriptor inheritance, the ":" PATH, errno messages, xdg-open, and the
// children a program still owns when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/line_reader.h"
#include "platform/process.h"
#include "support/process_fixture.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/test_platform.h"
#include "util/exit_status.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::json_lines;
using test::process_gone;
using test::ProcessTest;
using test::read_pid;
using test::wait_until;

TEST_F(ProcessTest, ExitCodesAndTheirWording) {
  struct Case {
    json step;
    std::uint32_t code;
    std::string described;
  };
  const std::vector<Case> cases = {
      {{{"stdout", "done"}}, 0, "exit code: 0"},
      {{{"exit", 3}}, 3, "exit code: 3"},
      {{{"exit", 255}}, 255, "exit code: 255"},
      {{{"signal", SIGKILL}}, 128 + SIGKILL, "exit code: 137"},
      {{{"signal", SIGTERM}}, 128 + SIGTERM, "exit code: 143"},
  };
  for (const auto& c : cases) {
    auto child = Child::start(agent(json::array({c.step})));
    ASSERT_TRUE(child) << child.error().message();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.code) << c.step;
    EXPECT_EQ(status->signal, c.step.value("signal", 0)) << c.step;
    EXPECT_EQ(status->success(), c.code == 0);
    EXPECT_EQ(describe_exit_code(status->code), c.described);
    // Waiting again gives the same status.
    auto again = child->wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, c.code);
  }
}

TEST_F(ProcessTest, DroppingTheHandleKillsAndReapsTheChild) {
  const auto pid_file = dir_ / "pid";
  long pid = 0;
  {
    auto options =
        agent(json::array({{{"record_pid", pid_file.string()}}, {{"stdout", "ready"}}, {{"hang", true}}}));
    options.stdout_mode = Stdio::Pipe;
    auto child = Child::start(options);
    ASSERT_TRUE(child);
    LineReader out(*child->take_stdout());
    ASSERT_TRUE(out.read_line(deadline_after(10s)));
    pid = read_pid(pid_file);
    EXPECT_EQ(pid, child->id());
    EXPECT_FALSE(process_gone(pid));
  }
  // Killed and reaped at once: no zombie is left behind.
  EXPECT_TRUE(process_gone(pid));
  int raw = 0;
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &raw, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, ChildGetsTheDefaultSigpipe) {
  // This process ignores SIGPIPE; a child must not inherit that, or agents
  // that rely on the signal would spin on a closed pipe.
  auto options = agent(json::array({{{"expect", "go"}}, {{"stdout", "to nobody"}}, {{"exit", 0}}}));
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  child->take_stdout()->close();
  ASSERT_TRUE(child->take_stdin()->write_all("go\n"));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 128U + SIGPIPE);
}

TEST_F(ProcessTest, ChildStartsWithNoSignalBlocked) {
  // The programs block the signals that end them in every thread (a thread of
  // their own takes them); an agent must still end by them.
  sigset_t ending;
  ::sigemptyset(&ending);
  ::sigaddset(&ending, SIGTERM);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &ending, &before), 0);
  const auto pid_file = dir_ / "child.pid";
  auto child = Child::start(agent(json::array({{{"record_pid", pid_file.string()}}, {{"hang", true}}})));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(child);
  test::await_recorded_pid(pid_file);
  ASSERT_EQ(::kill(static_cast<pid_t>(child->id()), SIGTERM), 0);
  std::optional<ExitStatus> status;
  const auto ended = [&] {
    auto seen = child->try_wait();
    if (seen && *seen) status = **seen;
    return status.has_value();
  };
  EXPECT_TRUE(wait_until(ended)) << "the child did not end by SIGTERM";
  child->stop();
  EXPECT_EQ(status.value_or(ExitStatus{}).signal, SIGTERM);
}

TEST_F(ProcessTest, OtherDescriptorsAreNotInherited) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
  ASSERT_EQ(::dup2(fds[0], 200), 200);
  auto run = test::run_program({.program = "/bin/ls", .args = {"/proc/self/fd"}});
  ::close(200);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  std::vector<std::string> listed;
  std::istringstream in(run->out);
  for (std::string name; in >> name;) listed.push_back(name);
  // 0, 1 and 2, and the one ls itself opened to read the folder.
  EXPECT_LE(listed.size(), 4U) << run->out;
  EXPECT_EQ(std::ranges::count(listed, "200"), 0) << run->out;
}

TEST_F(ProcessTest, BareProgramNameIsSearchedInTheChildsPath) {
  const auto bin = dir_ / "bin";
  test::install_fake_agent(bin, "zur-fake-tool");
  const auto record = dir_ / "args.jsonl";
  auto options = agent(json::array({{{"record_args", record.string()}}}), {"x"});
  options.program = "zur-fake-tool";
  options.env.emplace_back("PATH", "/nonexistent-zur:" + bin.string());
  auto run = test::run_program(options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["argv0"], "zur-fake-tool");
}

TEST_F(ProcessTest, StartFailuresCarryTheSystemMessage) {
  const auto not_executable = dir_.write("plain.txt", "just text");
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    StartOptions options;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({{.program = (dir_ / "missing").string()}, "No such file or directory (os error 2)"});
  cases.push_back({{.program = "zur-surely-not-on-path", .env = {{"PATH", dir_.path().string()}}},
                   "No such file or directory (os error 2)"});
  cases.push_back({{.program = not_executable.string()}, "Permission denied (os error 13)"});
  cases.push_back({{.program = (dir_ / "folder").string()}, "Permission denied (os error 13)"});
  cases.push_back({{.program = test::fake_agent_binary().string(), .cwd = (dir_ / "no-such-folder").string()},
                   "No such file or directory (os error 2)"});
  cases.push_back({{.program = ""}, "No such file or directory (os error 2)"});
  for (const auto& c : cases) {
    auto child = Child::start(c.options);
    ASSERT_FALSE(child) << c.options.program;
    EXPECT_EQ(child.error().message(), c.message) << c.options.program;
  }
}

TEST_F(ProcessTest, OpenLinkUsesXdgOpenWhenInstalled) {
  const auto bin = dir_ / "bin";
  test::install_fake_agent(bin, "xdg-open");
  const auto record = dir_ / "opened.jsonl";
  const auto script = test::write_fake_script(dir_ / "script.json",
                                              {{"steps", json::array({{{"record_args", record.string()}}})}});
  test::ScopedEnv env;
  env.set("PATH", bin.string());
  env.set("FAKE_AGENT_SCRIPT", script.string());
  open_link_detached("codex://threads/abc-1");
  EXPECT_TRUE(wait_until([&] { return !test::read_file(record).empty(); }));
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["args"], json::array({"codex://threads/abc-1"}));

  // Without xdg-open nothing is started, and nothing fails. An opener found
  // anyway would be among what the next call, with xdg-open back on PATH,
  // leaves once every opener has ended.
  env.set("PATH", (dir_ / "empty").string());
  open_link_detached("codex://threads/abc-2");
  env.set("PATH", bin.string());
  open_link_detached("codex://threads/abc-3");
  const auto whole_lines = [&] { return std::ranges::count(test::read_file(record), '\n'); };
  EXPECT_TRUE(wait_until([&] { return whole_lines() >= 2 && test::child_processes_named("xdg-open") == 0; }));
  std::vector<json> opened;
  for (const json& line : json_lines(record)) opened.push_back(line["args"]);
  EXPECT_EQ(opened, (std::vector<json>{json::array({"codex://threads/abc-1"}),
                                       json::array({"codex://threads/abc-3"})}));
}

// What a program that ends with runs in flight does to the children it still
// owns, each by its rule, and to the processes they started. In a process of
// its own (a death test), since the end of the children is for good there.
TEST_F(ProcessTest, AtTheProgramsEndEachChildItOwnsEndsAsItsRuleSays) {
  struct Case {
    const char* name;
    StopRule rule;
    bool child_ends;
    bool grandchild_ends;
  };
  const Case cases[] = {
      {"process", StopRule::KillProcess, true, false},
      {"tree", StopRule::KillTree, true, true},
      {"released", StopRule::Release, false, false},
  };
  const auto child_file = [&](const Case& c) { return dir_ / (std::string(c.name) + ".pid"); };
  const auto grandchild_file = [&](const Case& c) {
    return dir_ / (std::string(c.name) + "-grandchild.pid");
  };
  // Forked ("fast" style), so that the folder and the fixture are the same there.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        std::vector<Child> children;
        for (const Case& c : cases) {
          auto options = agent(json::array({{{"spawn_sleeper", grandchild_file(c).string()}, {"ms", 60000}},
                                            {{"record_pid", child_file(c).string()}},
                                            {{"hang", true}}}));
          options.stop = c.rule;
          auto child = Child::start(options);
          if (!child) std::_Exit(2);
          children.push_back(std::move(*child));
          if (!wait_until([&] { return test::read_file(child_file(c)).ends_with('\n'); })) std::_Exit(3);
        }
        end_owned_children();
        // None is started any more, but one that is let go at once.
        if (Child::start(agent(json::array({{{"exit", 0}}})))) std::_Exit(4);
        auto options = agent(json::array({{{"exit", 0}}}));
        options.stop = StopRule::Release;
        if (!Child::start(options)) std::_Exit(5);
        // Without dropping the handles, as a program ends with its runs in flight.
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long child = read_pid(child_file(c));
    const long grandchild = read_pid(grandchild_file(c));
    EXPECT_EQ(wait_until([&] { return test::process_ended(child); }, c.child_ends ? test::kWaitBound : 0ms),
              c.child_ends);
    EXPECT_EQ(wait_until([&] { return test::process_ended(grandchild); },
                         c.grandchild_ends ? test::kWaitBound : 0ms),
              c.grandchild_ends);
    test::kill_process(child);
    test::kill_process(grandchild);
  }
}

}  // namespace
}  // namespace zur::platform
