// The resumed and the fresh Codex exec runs and their checks.
#include "adapters/codex/resume_and_fresh.h"

#include "adapters/codex/codex_executable.h"
#include "platform/filesystem.h"
#include "platform/streams.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

// The checks that both runs share once their text checks have passed, then
// the run itself. A flag set while a "--version" probe runs kills the probe
// and ends the search: the search found out nothing, so the run is a
// cancelled one. Only a search that found nothing before the flag was seen
// fails the check, and a flag has no say over a failed check.
Result<ExecResult> check_then_run(const std::string& workspace_path, std::vector<std::string> args,
                                  const std::string& prompt, CancelFlag cancel, const ExecLimits& limits) {
  if (!platform::exists(platform::path_from_text(workspace_path)))
    return fail("workspace_path does not exist");
  auto search = search_codex_executable(limits.deadline, cancel);
  if (!search.program) {
    if (search.cancelled) return cancelled_exec_result({});
    // A search cut short by the deadline is a timeout, not a missing install.
    if (passed(limits.deadline)) return fail(timeout_error());
    return fail(std::string(kCodexNotFoundMessage));
  }
  return run_codex_exec(
      {.program = std::move(*search.program), .args = std::move(args), .input = prompt, .needs_cwd = false},
      std::move(cancel), limits);
}

std::vector<std::string> exec_args_head(std::string_view model, const std::string& workspace_path) {
  return {"exec", "--model",     std::string(model), "--json", "--sandbox", "workspace-write",
          "--cd", workspace_path};
}

}  // namespace

std::vector<std::string> codex_exec_resume_args(std::string_view model, const std::string& workspace_path,
                                                const std::string& session_id) {
  auto args = exec_args_head(model, workspace_path);
  args.insert(args.end(), {"resume", "--", session_id, std::string(kPromptFromStdin)});
  return args;
}

std::vector<std::string> codex_exec_fresh_args(std::string_view model, const std::string& workspace_path) {
  auto args = exec_args_head(model, workspace_path);
  args.emplace_back(kPromptFromStdin);
  return args;
}

Result<ExecResult> run_codex_exec_resume(const std::string& session_id, const std::string& workspace_path,
                                         const std::string& prompt, CancelFlag cancel,
                                         const ExecLimits& limits) {
  if (is_blank(session_id) || is_blank(prompt)) return fail("session_id and prompt are required");
  return check_then_run(workspace_path, codex_exec_resume_args(codex_model(), workspace_path, session_id),
                        prompt, std::move(cancel), limits);
}

Result<ExecResult> run_codex_exec_fresh(const std::string& workspace_path, const std::string& prompt,
                                        CancelFlag cancel, const ExecLimits& limits) {
  if (is_blank(prompt)) return fail("prompt is required");
  return check_then_run(workspace_path, codex_exec_fresh_args(codex_model(), workspace_path), prompt,
                        std::move(cancel), limits);
}

}  // namespace zur::adapters
