// The Claude Code adapter: print mode, then the transcript watch.
#include "adapters/claude_code/claude_code_adapter.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "adapters/agent_finders.h"
#include "adapters/claude_code/print_command.h"
#include "adapters/limit_then_watch.h"
#include "sessions/claude_code_reader.h"
#include "util/exit_status.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

// The source an outcome carries: the printed answer, the watched reply, or the CLI itself for
// failures and the sent-notice.
constexpr std::string_view kPrintSource = "claude_code_cli_print";
constexpr std::string_view kWatchSource = "claude_code_transcript_watch";
constexpr std::string_view kCliSource = "claude_code_cli";

AdapterTaskOutput completed(std::string text, std::string_view source) {
  return {.status = "completed", .final_text = std::move(text), .source = std::string(source), .error = {}};
}

// What the failed command said: its standard error, else what it printed
// (where the CLI puts its API errors), else how it ended.
AdapterTaskOutput failed(LimitedRun run) {
  // The first non-empty of stderr and stdout wins. With both empty, e.g. exit code 1 and nothing
  // printed, the exited_with_status text for "claude" is the error.
  std::string error = !run.stderr_text.empty()   ? std::move(run.stderr_text)
                      : !run.stdout_text.empty() ? std::move(run.stdout_text)
                                                 : exited_with_status("claude", run.exit.code);
  return {.status = "failed", .final_text = "", .source = std::string(kCliSource), .error = std::move(error)};
}

}  // namespace

Result<AdapterTaskOutput> claude_code_adapter_task(AdapterTaskInput input, const ClaudeCodeLimits& limits) {
  const auto& [session_id, workspace_path, prompt] = input;
  if (is_blank(session_id) || is_blank(prompt)) return fail("session_id and prompt are required");
  auto program = find_claude_executable();
  if (!program) return fail("Claude Code is not installed");

  // Replies already in the transcript; a count that fails counts none.
  const std::size_t baseline = sessions::count_claude_replies(session_id).value_or(0);

  // The baseline was counted before this start, so replies the run adds come after it. The prompt
  // goes to run_with_limit under the print limit.
  auto run = run_with_limit(claude_print_command(std::move(*program), session_id, workspace_path),
                            limits.print, prompt);
  if (!run) return fail(std::move(run.error()).context("failed to start Claude Code"));
  // A timed-out run skips both checks and goes to the watch whatever its exit. A clean exit with
  // nothing printed also falls through to the watch.
  if (!run->timed_out) {
    if (!run->exit.success()) return failed(std::move(*run));
    if (!run->stdout_text.empty()) return completed(std::move(run->stdout_text), kPrintSource);
  }

  // Any error from watch_for_reply ends the task with that error.
  ZUR_ASSIGN_OR_RETURN(
      auto reply,
      watch_for_reply({
          .window = limits.watch_window,
          .pause = limits.watch_pause,
          .count = [&session_id] { return sessions::count_claude_replies(session_id); },
          .latest = [&session_id, baseline] { return sessions::latest_claude_reply(session_id, baseline); },
          .baseline = baseline,
      }));
  if (reply) return completed(std::move(*reply), kWatchSource);
  // No reply within the window is still a completed outcome, carrying the notice under the CLI
  // source.
  return completed(std::string(kClaudeCodeNotice), kCliSource);
}

AdapterStatus ClaudeCodeAdapter::adapter_status() const {
  return {.sessions_importable = true, .conversation_available = find_claude_executable().has_value()};
}

Result<sessions::SessionListing> ClaudeCodeAdapter::session_listing() const {
  return sessions::claude_session_listing();
}

AdapterTask ClaudeCodeAdapter::run_task(AdapterTaskInput input) const {
  // Limits take their defaults; the input is moved into the task and nothing runs until the task
  // is called.
  return [input = std::move(input)]() mutable { return claude_code_adapter_task(std::move(input)); };
}

}  // namespace zur::adapters
