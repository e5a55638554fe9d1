// The Codex adapter: the app-server turn, then the resumed and the fresh exec run.
#include "adapters/codex/codex_adapter.h"

#include <string>
#include <utility>

#include "adapters/codex/desktop_link.h"
#include "adapters/codex/resume_and_fresh.h"
#include "platform/streams.h"
#include "sessions/codex_reader.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

// The way's own error, or the way's deadline message when it ran out.
Error way_error(Error error, std::string_view deadline_message) {
  // A timeout is reported with the way's own deadline message, so the user can tell which way ran
  // out; any other error passes through unchanged.
  if (is_timeout(error)) return Error(std::string(deadline_message));
  return error;
}

// A run that completed with blank text is not a reply, so the caller moves on to the next way.
bool is_reply(const ExecResult& result) {
  return result.status == "completed" && !is_blank(result.final_text);
}

AdapterTaskOutput exec_reply(ExecResult result, std::string_view source) {
  return {.status = std::move(result.status),
          .final_text = std::move(result.final_text),
          .source = std::string(source),
          .error = {}};
}

// A completed run with blank text carries no error, so it is described as "no assistant text".
std::string no_reply_text(const ExecResult& result) { return result.error.value_or("no assistant text"); }

}  // namespace

Result<AdapterTaskOutput> codex_adapter_task(AdapterTaskInput input, const CodexAdapterLimits& limits) {
  const auto& [session_id, workspace_path, prompt] = input;

  AppServerLimits turn_limits = limits.app_server_turn;
  // Each way's deadline is computed only when that way begins, so time spent on the app-server
  // does not shorten the exec runs.
  turn_limits.deadline = deadline_after(limits.app_server);
  auto turn = run_app_server_turn(session_id, workspace_path, prompt, turn_limits);
  if (turn) {
    open_codex_thread(session_id);
    return turn;
  }
  // The app-server failure is kept as text for the final message rather than returned, because the
  // exec ways are still tried.
  const std::string app_server_failure =
      way_error(std::move(turn.error()), "codex app-server timed out after 180 seconds").message();

  auto resumed = run_codex_exec_resume(session_id, workspace_path, prompt, nullptr,
                                       {.deadline = deadline_after(limits.exec_resume)});
  // Unlike a run that merely gave no text, an outright resume failure ends the task here without
  // trying a fresh run.
  if (!resumed)
    return fail(way_error(std::move(resumed.error()), "codex exec resume timed out after 300 seconds"));
  if (is_reply(*resumed)) {
    open_codex_thread(session_id);
    return exec_reply(std::move(*resumed), "codex_exec_resume_fallback");
  }
  const std::string resume_failure = no_reply_text(*resumed);

  auto fresh =
      run_codex_exec_fresh(workspace_path, prompt, nullptr, {.deadline = deadline_after(limits.exec_fresh)});
  if (!fresh)
    return fail(way_error(std::move(fresh.error()), "fresh codex exec timed out after 300 seconds"));
  if (is_reply(*fresh)) return exec_reply(std::move(*fresh), "codex_exec_fresh_fallback");

  // This is reached only when all three ways ran without a reply, so the message names each
  // failure in order.
  return fail("codex app-server failed ({}); exec resume failed ({}); fresh exec failed ({})",
              app_server_failure, resume_failure, no_reply_text(*fresh));
}

Result<sessions::SessionListing> CodexAdapter::session_listing() const {
  return sessions::codex_session_listing();
}

AdapterTask CodexAdapter::run_task(AdapterTaskInput input) const {
  // The lambda is mutable so the captured input can be moved into the task, which runs with the
  // default limits.
  return [input = std::move(input)]() mutable { return codex_adapter_task(std::move(input)); };
}

}  // namespace zur::adapters
