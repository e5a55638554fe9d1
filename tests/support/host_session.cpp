// A sidecar driven over pipes the way the host drives it.
#include "support/host_session.h"

#include <gtest/gtest.h>

#include "support/test_platform.h"
#include "support/wait_until.h"

namespace zur::test {

// Builds the body by hand so its keys come in the order jsonrpc, id, method, params; the "params"
// key is left out when `params` is null, and the body is then handed to frame.
std::string request_frame(std::uint64_t id, std::string_view method, const Json& params) {
  std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":)" + Json(method).dump();
  if (!params.is_null()) body += R"(,"params":)" + params.dump();
  body += "}";
  return frame(body);
}

// The path is ZUR_BIN_DIR joined by "/" to what program_file_name gives for `name`.
std::string program_path(std::string_view name) {
  return std::string(ZUR_BIN_DIR) + "/" + program_file_name(name);
}
std::string fake_agent_path() { return ZUR_FAKE_AGENT; }

// Starts the program with no arguments and all three streams piped. If the start fails, a test
// failure is recorded and no stream is kept, so later sends fail their assertion and reads give
// nothing.
HostSession::HostSession(const Options& options) {
  auto child = platform::Child::start({.program = options.program,
                                       .args = {},
                                       .cwd = options.cwd,
                                       .env = options.env,
                                       .stdin_mode = platform::Stdio::Pipe,
                                       .stdout_mode = platform::Stdio::Pipe,
                                       .stderr_mode = platform::Stdio::Pipe,
                                       .stop = options.stop});
  if (!child) {
    ADD_FAILURE() << "cannot start " << options.program << ": " << child.error().message();
    return;
  }
  child_ = std::move(*child);
  stdin_ = child_.take_stdin();
  // The buffered reader that read_body and stdout_rest both read from.
  stdout_.emplace(std::move(*child_.take_stdout()), 8192);
  // Drained on its own thread so a chatty program never blocks on a full pipe.
  stderr_thread_ = std::thread([this, err = std::move(*child_.take_stderr())]() mutable {
    char buffer[4096];
    while (true) {
      auto n = err.read_some(buffer);
      // Stops on a read error or a zero-byte read, which is when the child's stderr ends.
      if (!n || *n == 0) break;
      stderr_.append(buffer, *n);
    }
  });
}

// A zero timeout makes wait_exit kill a child that has not already ended before the stderr thread
// is joined.
HostSession::~HostSession() {
  if (!exited_) wait_exit(std::chrono::milliseconds(0));
  if (stderr_thread_.joinable()) stderr_thread_.join();
}

void HostSession::send_raw(std::string_view bytes) {
  // In this void method the assertion returns early when there is no stdin.
  ASSERT_TRUE(stdin_.has_value()) << "standard input already closed";
  auto written = stdin_->write_all(bytes);
  // The program may have ended on purpose before reading everything.
  (void)written;
}

void HostSession::close_stdin() { stdin_.reset(); }

// Reads header lines up to the blank "\r\n" line, then exactly the announced number of bytes. For
// example, "Content-Length: 17\r\n" then "\r\n" gives a 17-byte body; stoul stops at the '\r'.
// timed_out_ is reset first so read_message can tell a timeout from the end of output.
std::optional<std::string> HostSession::read_body(std::chrono::milliseconds timeout) {
  timed_out_ = false;
  if (!stdout_) return std::nullopt;
  const Deadline deadline = Clock::now() + timeout;
  std::optional<std::size_t> length;
  while (true) {
    std::string line;
    auto more = stdout_->read_until_newline(line, deadline);
    if (!more) {
      timed_out_ = is_timeout(more.error());
      return std::nullopt;
    }
    // End of output before any header line is read.
    if (!*more && line.empty()) return std::nullopt;
    if (line == "\r\n") break;
    constexpr std::string_view kName = "Content-Length: ";
    if (line.starts_with(kName)) length = std::stoul(line.substr(kName.size()));
    // A header line that ended without its newline because the output ended.
    if (!*more) return std::nullopt;
  }
  if (!length) {
    ADD_FAILURE() << "frame without Content-Length";
    return std::nullopt;
  }
  std::string body(*length, '\0');
  auto got = stdout_->read_exact(body);
  if (!got || *got != *length) {
    ADD_FAILURE() << "frame body cut short";
    return std::nullopt;
  }
  return body;
}

Json HostSession::read_message(std::chrono::milliseconds timeout) {
  auto body = read_body(timeout);
  if (!body) {
    ADD_FAILURE() << (timed_out_ ? "no message before the timeout" : "standard output ended");
    return nullptr;
  }
  return Json::parse(*body);
}

// Only the first call does any work; a later call returns -1. Stdin is closed first so a program
// reading its input sees its end. If the wait runs out, try_wait fails, or the code stays -1, the
// child is killed and reaped.
int HostSession::wait_exit(std::chrono::milliseconds timeout) {
  if (exited_) return -1;
  exited_ = true;
  close_stdin();
  int code = -1;
  const bool ended = wait_until(
      [&] {
        auto status = child_.try_wait();
        if (status && *status) {
          code = static_cast<int>((*status)->code);
          exit_status_ = **status;
        }
        return !status || *status;
      },
      timeout);
  if (!ended || code == -1) {
    (void)child_.kill();
    (void)child_.wait();
  }
  if (stderr_thread_.joinable()) stderr_thread_.join();
  return code;
}

ProgramRun run_with_input(const HostSession::Options& options, const std::string& input) {
  // A program that cannot be started is reported as exit code 255 with "not started" on err.
  auto run = run_program({.program = options.program, .cwd = options.cwd, .env = options.env}, input);
  return run.value_or(ProgramRun{.exit_code = 255, .out = "", .err = "not started"});
}

std::string HostSession::stderr_text() { return stderr_; }

std::string HostSession::stdout_rest() {
  std::string rest;
  if (!stdout_) return rest;
  char buffer[4096];
  while (true) {
    // Reads one byte at a time until the reader reports an error or zero bytes.
    auto n = stdout_->read_exact(std::span<char>(buffer, 1));
    if (!n || *n == 0) break;
    rest.push_back(buffer[0]);
  }
  return rest;
}

// Expects exactly "task.started", then `final_event`, then the reply carrying the same id, and
// returns the reply's result.
Json send_conversation(HostSession& session, std::uint64_t id, const Json& request,
                       std::string_view final_event) {
  session.send(id, "conversation/send", request);
  EXPECT_EQ(session.read_message()["method"], "task.started");
  EXPECT_EQ(session.read_message()["method"], final_event);
  const Json reply = session.read_message();
  EXPECT_EQ(reply["id"], id);
  return reply["result"];
}

void shut_down(HostSession& session) {
  // Reads one message for the reply, then expects exit code 0 and nothing written to stderr.
  session.send(99, "shutdown");
  session.read_message();
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.stderr_text(), "");
}

}  // namespace zur::test
