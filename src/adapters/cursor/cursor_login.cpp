// The Cursor login check: the API key, else the agent's "status" command.
#include "adapters/cursor/cursor_login.h"

#include <optional>
#include <string>
#include <utility>

#include "adapters/agent_finders.h"
#include "adapters/limit_then_watch.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

// The status command's verdict from what it wrote and how it ended.
// Both texts come decoded already (invalid sequences replaced).
bool status_says_logged_in(const std::string& out, const std::string& err, const platform::ExitStatus& exit) {
  const std::string text = ascii_lower(out + "\n" + err);
  if (text.find("not logged in") != std::string::npos) return false;
  if (text.find("authentication required") != std::string::npos) return false;
  return exit.success();
}

}  // namespace

bool cursor_agent_logged_in(const CursorLoginLimits& limits) {
  if (auto key = platform::env_text("CURSOR_API_KEY"); key && !is_blank(*key)) return true;
  auto program = find_cursor_agent_executable();
  if (!program) return false;
  auto run = run_with_limit({.program = std::move(*program),
                             .args = {"status"},
                             // agent.cmd runs Node, which runs the status work.
                             .stop = platform::StopRule::KillTree},
                            limits.status_limit, std::nullopt, kCursorStatusKeptBytes);
  if (!run || run->timed_out) return false;
  return status_says_logged_in(run->stdout_text, run->stderr_text, run->exit);
}

}  // namespace zur::adapters
