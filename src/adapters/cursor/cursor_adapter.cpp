// The Cursor adapter: the Agent Client Protocol session, then print mode.
#include "adapters/cursor/cursor_adapter.h"

#include <utility>

#include "adapters/agent_finders.h"
#include "adapters/cursor/cursor_print.h"
#include "platform/streams.h"
#include "sessions/cursor_reader.h"

namespace zur::adapters {
namespace {

// The print-mode way: its reply, or the text of its failure.
Result<std::string> print_reply(const AdapterTaskInput& input, Clock::duration limit) {
  // The program is looked up at every call; without one, print mode fails before anything is
  // started.
  auto program = find_cursor_agent_executable();
  if (!program) return fail("cursor agent CLI not found; install Cursor Agent or set CURSOR_AGENT_BIN");
  auto command = cursor_print_command(std::move(*program), input.external_session_id, input.workspace_path,
                                      input.prompt);
  // The limit becomes a deadline only here, after the search, so the search does not count against
  // it.
  auto reply = run_cursor_print(std::move(command), deadline_after(limit));
  // Only a timeout is given a fixed text; any other failure is passed up as it came.
  if (!reply && is_timeout(reply.error()))
    return fail("cursor agent CLI timed out after 300 seconds");
  return reply;
}

}  // namespace

// The match is case-sensitive and finds the phrases anywhere in the text.
std::string cursor_login_hint(std::string_view error_text) {
  if (error_text.find("Authentication required") != std::string_view::npos ||
      error_text.find("Not logged in") != std::string_view::npos) {
    return "Cursor Agent 未登录，请在本机执行 cursor-agent login 或配置 CURSOR_API_KEY";
  }
  return std::string(error_text);
}

Result<AdapterTaskOutput> cursor_adapter_task(AdapterTaskInput input, const CursorLimits& limits) {
  auto session = run_acp_session(input.external_session_id, input.workspace_path, input.prompt, limits.acp);
  // A held ACP session is the answer; print mode runs only after it failed, and its failure text
  // is kept for both later outcomes.
  if (session) return session;
  const std::string acp_failure = session.error().message();

  auto reply = print_reply(input, limits.print);
  if (reply) {
    return AdapterTaskOutput{.status = "completed",
                             .final_text = std::move(*reply),
                             .source = "cursor_agent_cli_print; acp_unavailable=" + acp_failure,
                             .error = {}};
  }
  // The ACP failure goes in verbatim, the print-mode one through the login hint.
  return fail("Cursor 发送失败：ACP 不可用（{}）；CLI 也失败（{}）", acp_failure,
              cursor_login_hint(reply.error().message()));
}

Result<sessions::SessionListing> CursorAdapter::session_listing() const {
  return sessions::cursor_session_listing();
}

AdapterTask CursorAdapter::run_task(AdapterTaskInput input) const {
  // The task owns the moved input and runs with the default limits.
  return [input = std::move(input)]() mutable { return cursor_adapter_task(std::move(input)); };
}

}  // namespace zur::adapters
