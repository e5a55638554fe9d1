#include "adapters/cursor/cursor_login.h"

#include <optional>
#include <string>
#include <thread>

#include "adapters/agent_finders.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

// The status command's verdict from what it wrote and how it ended.
bool status_says_logged_in(const std::string& out, const std::string& err, const platform::ExitStatus& exit) {
  const std::string text = ascii_lower(utf8_lossy(out) + "\n" + utf8_lossy(err));
  if (text.find("not logged in") != std::string::npos) return false;
  if (text.find("authentication required") != std::string::npos) return false;
  return exit.success();
}

bool status_command_logged_in(const std::string& program, const CursorLoginLimits& limits) {
  auto started = platform::Child::start({
      .program = program,
      .args = {"status"},
      .stdin_mode = platform::Stdio::Null,
      .stdout_mode = platform::Stdio::Pipe,
      .stderr_mode = platform::Stdio::Pipe,
      .no_window = true,
      .kill_on_drop = true,
  });
  if (!started) return false;
  auto out = started->take_stdout();
  auto err = started->take_stderr();
  if (!out || !err) return false;
  const auto start = Clock::now();
  const Deadline give_up = start + limits.status_limit;
  for (;;) {
    auto exited = started->try_wait();
    if (!exited) return false;
    if (*exited) {
      // Its output is in the pipes now; reading it is bounded by the same limit.
      std::string out_bytes;
      std::string err_bytes;
      auto collected = platform::read_to_end_together(*out, *err, out_bytes, err_bytes, give_up);
      if (!collected || !*collected) return false;
      return status_says_logged_in(out_bytes, err_bytes, **exited);
    }
    if (Clock::now() - start >= limits.status_limit) {
      (void)started->kill();
      (void)started->wait();
      return false;
    }
    std::this_thread::sleep_for(limits.poll);
  }
}

}  // namespace

bool cursor_agent_logged_in(const CursorLoginLimits& limits) {
  if (auto key = platform::env_text("CURSOR_API_KEY"); key && !is_blank(*key)) return true;
  auto program = find_cursor_agent_executable();
  if (!program) return false;
  return status_command_logged_in(*program, limits);
}

}  // namespace zur::adapters
