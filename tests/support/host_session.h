// Drives a built sidecar program the way the host does: over real pipes,
// with Content-Length frames, reading replies and notifications back.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/buffered_reader.h"
#include "platform/process.h"
#include "support/run_program.h"

namespace zur::test {

using Json = nlohmann::json;
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}
// A request frame with the keys in the order given.
std::string request_frame(std::uint64_t id, std::string_view method, const Json& params = nullptr);

// Paths of the built programs.
std::string program_path(std::string_view name);  // e.g. "zur-agent-adapter-sidecar"
std::string fake_agent_path();

class HostSession {
 public:
  struct Options {
    std::string program;
    EnvChanges env;
    std::optional<std::string> cwd;
    // KillTree puts the program in a process group (POSIX) or a job
    // (Windows) of its own, as a host may: a test can then signal the group.
    platform::StopRule stop = platform::StopRule::KillProcess;
  };

  explicit HostSession(const Options& options);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void send_raw(std::string_view bytes);
  void send(std::uint64_t id, std::string_view method, const Json& params = nullptr) {
    send_raw(request_frame(id, method, params));
  }
  void close_stdin();
  // Stops reading the program's standard output, so its next write fails.
  void close_stdout() { stdout_.reset(); }

  // The next frame body on standard output, or nothing at end of output or
  // when the timeout passes first (`timed_out()` tells which).
  std::optional<std::string> read_body(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The next frame, parsed; a failed test assertion when none arrives.
  Json read_message(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool timed_out() const { return timed_out_; }

  // Waits for the exit (killing the program after the timeout); the exit code,
  // or -1 when it had to be killed.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The whole status once wait_exit saw the program end by itself (POSIX:
  // the signal that ended it, too).
  std::optional<platform::ExitStatus> exit_status() const { return exit_status_; }
  // Ends the program at once, through its handle, the way a host that kills
  // its sidecar does (Windows: TerminateProcess; POSIX: SIGKILL).
  void terminate() { (void)child_.kill(); }
  // Everything the program wrote to standard error (complete after wait_exit).
  std::string stderr_text();
  // Whatever is left on standard output after the exit.
  std::string stdout_rest();
  std::int64_t pid() const { return child_.id(); }

 private:
  platform::Child child_;
  std::optional<platform::WriteStream> stdin_;
  std::optional<platform::BufferedReader> stdout_;
  std::thread stderr_thread_;
  std::string stderr_;
  bool timed_out_ = false;
  bool exited_ = false;
  std::optional<platform::ExitStatus> exit_status_;
};

// Sends a "conversation/send" with `request` as params, expects "task.started"
// and then `final_event`, and gives the reply's result.
Json send_conversation(HostSession& session, std::uint64_t id, const Json& request,
                       std::string_view final_event = "task.completed");

// Sends "shutdown" and expects a clean exit with nothing on standard error.
void shut_down(HostSession& session);

// Runs the program to its end with `input` on standard input; a program that
// cannot start gives exit code 255 and "not started" (after a test failure).
ProgramRun run_with_input(const HostSession::Options& options, const std::string& input);

}  // namespace zur::test
