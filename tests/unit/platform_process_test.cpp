// Child processes: arguments, working folder, environment, exit codes,
// killing, waiting, releasing, start failures. The fake agent is the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/fake_agent_setup.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TempDir;

// Reads a file of one JSON value per line, as the fake agent's record steps write them. A missing
// file gives an empty vector, and a line that does not parse throws, which fails the test.
std::vector<json> json_lines(const std::filesystem::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// std::stol throws if the file does not begin with a number.
long read_pid(const std::filesystem::path& file) { return std::stol(test::read_file(file)); }

// Signal 0 sends nothing and only checks the pid. It fails with ESRCH only once no process with
// that pid is left, so a zombie that has not been reaped still counts as present.
bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Polls for a condition that no event announces (a process reaped by
// another thread); bounded, so a broken promise fails instead of hanging.
template <class F>
bool eventually(F condition) {
  // 5000 tries about 1 ms apart bound the wait to roughly five seconds plus the time the condition
  // takes. The check after the loop gives the condition a final chance.
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

class ProcessTest : public ::testing::Test {
 protected:
  // Runs the fake agent with a script holding the given steps, written to script.json in the
  // test's folder and named to the child through the entry from fake_script_env. A second call in
  // the same test overwrites that same script file.
  StartOptions agent(const json& steps, std::vector<std::string> args = {}) {
    const auto script = test::write_fake_script(dir_ / "script.json", {{"steps", steps}});
    return {.program = test::fake_agent_binary().string(),
            .args = std::move(args),
            .env = {test::fake_script_env(script)}};
  }
  TempDir dir_;
};

// Among the arguments are an empty string, shell characters, quotes and a newline. All of them
// must reach the child unchanged, and argv0 must be the program path exactly as it was given.
TEST_F(ProcessTest, ArgumentsArriveVerbatim) {
  const std::vector<std::string> args = {"plain",    "with space", "\"quoted\"",       "-x",
                                         "--flag=1", "",           "caf\u00e9 \u4e16", "$HOME",
                                         "*",        "a\\b",       "line\nbreak",      "'single'"};
  const auto record = dir_ / "args.jsonl";
  auto run = test::run_program(agent(json::array({{{"record_args", record.string()}}}), args));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0U) << run->err;
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(lines[0]["argv0"], test::fake_agent_binary().string());
}

TEST_F(ProcessTest, WorkingFolderIsSetAndInheritedOtherwise) {
  const auto record = dir_ / "args.jsonl";
  std::filesystem::create_directories(dir_ / "work");
  auto options = agent(json::array({{{"record_args", record.string()}}}));
  options.cwd = (dir_ / "work").string();
  ASSERT_TRUE(test::run_program(options));
  options.cwd.reset();
  ASSERT_TRUE(test::run_program(options));
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["cwd"], std::filesystem::canonical(dir_ / "work").string());
  EXPECT_EQ(lines[1]["cwd"], std::filesystem::current_path().string());
}

TEST_F(ProcessTest, EnvironmentChangesSetAndRemoveVariables) {
  test::ScopedEnv parent_env;
  parent_env.set("ZUR_INHERITED", "from parent");
  parent_env.set("ZUR_TO_REMOVE", "gone");
  const auto record = dir_ / "env.jsonl";
  auto options =
      agent(json::array({{{"record_env", record.string()},
                          {"names", {"ZUR_INHERITED", "ZUR_TO_REMOVE", "ZUR_NEW", "ZUR_TWICE"}}}}));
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

// A child ended by a signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137
// and SIGTERM (15) gives 143.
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
    EXPECT_EQ(status->success(), c.code == 0);
    EXPECT_EQ(status->describe(), c.described);
    // Waiting again gives the same status.
    auto again = child->wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, c.code);
  }
}

TEST_F(ProcessTest, KillEndsAHangingChild) {
  auto child = Child::start(agent(json::array({{{"hang", true}}})));
  ASSERT_TRUE(child);
  // try_wait returns a result holding an optional status, and an empty optional means the child is
  // still running.
  auto before = child->try_wait();
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 128U + SIGKILL);
  EXPECT_TRUE(child->kill());  // harmless once it has exited
  auto after = child->try_wait();
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->code, 128U + SIGKILL);
}

// The end of stdout is reached before the process has been reaped, so try_wait is polled until it
// reports the status, with no blocking wait involved.
TEST_F(ProcessTest, TryWaitSeesAnExitWithoutBlocking) {
  auto options = agent(json::array({{{"exit", 3}}}));
  options.stdout_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  // The end of its standard output says the child is exiting.
  auto out = child->take_stdout();
  std::array<char, 16> buf{};
  ASSERT_TRUE(out->read_some(buf));
  std::optional<ExitStatus> status;
  EXPECT_TRUE(eventually([&] {
    auto r = child->try_wait();
    EXPECT_TRUE(r);
    // r is a result holding an optional status, and the status is kept once it is present.
    if (r && *r) status = **r;
    return status.has_value();
  }));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3U);
}

// The grandchild sleeps 20 seconds, far longer than the test runs, so it must still be alive after
// the child is killed and reaped. That shows kill reaches only the one process. The test then
// kills the grandchild itself so that it does not linger.
TEST_F(ProcessTest, KillEndsThatProcessOnly) {
  const auto grandchild_file = dir_ / "grandchild.pid";
  auto options = agent(json::array({{{"spawn_sleeper", grandchild_file.string()}, {"ms", 20000}},
                                    {{"stdout", "spawned"}},
                                    {{"hang", true}}}));
  options.stdout_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  // The script writes "spawned" after spawn_sleeper, so once that line has been read the
  // grandchild's pid file is in place. deadline_after(10s) bounds the read.
  LineReader out(*child->take_stdout());
  auto line = out.read_line(deadline_after(10s));
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "spawned");
  const long grandchild = read_pid(grandchild_file);
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
  EXPECT_FALSE(process_gone(grandchild));
  ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

// The child hangs and kill_on_drop keeps its default, so only the destruction of the handle at the
// closing brace can end it.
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
  // waitpid fails with ECHILD because the child has already been reaped. A zombie of this process
  // would return its pid instead.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &raw, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A default-constructed Child holds no process. Moving leaves the source empty too, so its wait
// fails.
TEST_F(ProcessTest, MovedHandleOwnsTheProcess) {
  auto started = Child::start(agent(json::array({{{"exit", 5}}})));
  ASSERT_TRUE(started);
  Child moved(std::move(*started));
  Child assigned;
  assigned = std::move(moved);
  auto status = assigned.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 5U);
  EXPECT_FALSE(moved.wait());  // the moved-from handle has no process
}

// With kill_on_drop false, dropping the handle leaves the child running until its 50 ms sleep ends
// on its own.
TEST_F(ProcessTest, AHandleNotKilledOnDropIsStillReaped) {
  long pid = 0;
  {
    auto options = agent(json::array({{{"sleep_ms", 50}}}));
    options.kill_on_drop = false;
    auto child = Child::start(options);
    ASSERT_TRUE(child);
    pid = child->id();
  }
  // Not killed: it ends by itself, and the background reaper collects it
  // (an unreaped zombie would still answer kill(pid, 0)).
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

// After release, wait and kill on the handle both fail. The marker is written only after the
// sleep, so it shows the child ran to its end.
TEST_F(ProcessTest, ReleasedChildGoesOnAndIsReaped) {
  const auto marker = dir_ / "finished";
  auto options = agent(json::array({{{"sleep_ms", 50}}, {{"append", marker.string()}, {"line", "done"}}}));
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  const long pid = child->id();
  child->release();
  EXPECT_FALSE(child->wait());  // neither waited for by the caller...
  EXPECT_FALSE(child->kill());  // ...nor killed
  *child = Child();             // dropping the handle does not kill it either
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_EQ(test::read_file(marker), "done\n");
}

// The drain step reads until its input ends, so wait can return only because it closes the child's
// stdin pipe before waiting.
TEST_F(ProcessTest, WaitClosesStandardInputFirst) {
  auto options = agent(json::array({{{"drain_stdin", true}}, {{"exit", 4}}}));
  options.stdin_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  auto status = child->wait();  // the child reads until its input ends
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4U);
}

// The default stdin_mode gives the child an input that is already at its end, so the expect step
// fails at once instead of blocking.
TEST_F(ProcessTest, NullStandardInputEndsAtOnce) {
  auto child = Child::start(agent(json::array({{{"expect", "x"}}})));
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 98U);  // the fake agent's "input ended before the expected line"
}

// Each take moves the pipe out of the Child, so a second call finds nothing. stderr kept its
// default mode and has no pipe to take.
TEST_F(ProcessTest, PipesCanBeTakenOnce) {
  auto options = agent(json::array());
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->take_stdin());
  EXPECT_FALSE(child->take_stdin());
  EXPECT_TRUE(child->take_stdout());
  EXPECT_FALSE(child->take_stdout());
  EXPECT_FALSE(child->take_stderr());  // not asked for
  ASSERT_TRUE(child->wait());
}

TEST_F(ProcessTest, ChildGetsTheDefaultSigpipe) {
  // This process ignores SIGPIPE; a child must not inherit that, or agents
  // that rely on the signal would spin on a closed pipe.
  auto options = agent(json::array({{{"expect", "go"}}, {{"stdout", "to nobody"}}, {{"exit", 0}}}));
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  auto child = Child::start(options);
  ASSERT_TRUE(child);
  // The read end is closed before "go" is sent, so the child's write to stdout goes to a pipe with
  // no reader and its default SIGPIPE ends it with 128 + 13 = 141.
  child->take_stdout()->close();
  ASSERT_TRUE(child->take_stdin()->write_all("go\n"));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 128U + SIGPIPE);
}

// fd 200 is a copy of a pipe end that lacks close-on-exec, so only the way the child is started
// can keep it out. ls lists its own open descriptors.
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

// PATH is set only in the child's environment through options.env. Its first entry does not exist,
// so the search must go on to bin, and argv0 stays the bare name.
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

// A start failure is reported by start itself as the system's text with "(os error N)". A folder
// or a plain file as the program gives 13, and a missing program, an empty name or a missing cwd
// gives 2.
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

// The opener is given no options, so PATH and FAKE_AGENT_SCRIPT are set in this process for the
// fake xdg-open to find and read.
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
  // The call returns without waiting for the opener, so the record is polled until the opener has
  // written it.
  EXPECT_TRUE(eventually([&] { return !test::read_file(record).empty(); }));
  const auto lines = json_lines(record);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]["args"], json::array({"codex://threads/abc-1"}));

  // Without xdg-open nothing happens, and nothing fails.
  env.set("PATH", (dir_ / "empty").string());
  // Nothing is returned, so the only check is that this call returns without throwing.
  open_link_detached("codex://threads/abc-2");
}

}  // namespace
}  // namespace zur::platform
