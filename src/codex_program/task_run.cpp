// One Codex task run, from its started event to its reply.
#include "codex_program/task_run.h"

#include <utility>

#include "adapters/codex/resume_and_fresh.h"
#include "protocol/host_messages.h"
#include "util/unicode.h"

namespace zur::codex_program {

namespace {

using adapters::ExecResult;

Result<ExecResult> run_codex_once(const protocol::TaskRequest& request, const CancelFlag& cancel) {
  // The texts go to Codex as the host sent them; trimming is only for the checks.
  if (is_resume_mode(request)) {
    return adapters::run_codex_exec_resume(request.external_session_id, request.workspace_path,
                                           request.prompt, cancel);
  }
  return adapters::run_codex_exec_fresh(request.workspace_path, request.prompt, cancel);
}

void report_task(const TaskRun& run, const TaskContext& context, const Result<ExecResult>& outcome) {
  const std::string& task_id = run.request.task_id;
  const protocol::TaskResult result = build_task_result(run.request, outcome);
  const protocol::Json value = protocol::task_result_to_json(result);

  // Stored before the final event goes out, so a host that has seen the
  // event and then asks for the status gets the result. Each map's lock is
  // taken alone and never while writing.
  context.task_statuses->store(task_id, value);
  context.cancel_flags->remove(task_id);

  (void)protocol::emit_event(*context.writer, protocol::final_event_type(result.status), task_id, 2, value);
  (void)protocol::write_response(*context.writer, run.request_id, value);
}

}  // namespace

void run_codex_task(TaskRun run, TaskContext context) {
  (void)protocol::emit_started_event(*context.writer, run.request.task_id);
  const Result<ExecResult> outcome = run_codex_once(run.request, run.cancel);
  report_task(run, context, outcome);
}

void report_unstarted_task(TaskRun run, TaskContext context, const Error& why) {
  (void)protocol::emit_started_event(*context.writer, run.request.task_id);
  report_task(run, context, std::unexpected(why));
}

bool is_resume_mode(const protocol::TaskRequest& request) { return !is_blank(request.external_session_id); }

protocol::TaskResult build_task_result(const protocol::TaskRequest& request,
                                       const Result<ExecResult>& outcome) {
  protocol::TaskResult result{.task_id = request.task_id};
  if (!outcome) {
    result.status = "failed";
    result.external_session_id = request.external_session_id;
    result.error = outcome.error().message();
    result.metadata = protocol::Json::object();
    return result;
  }
  result.status = outcome->status;
  result.final_text = outcome->final_text;
  result.external_session_id = outcome->thread_id.value_or(request.external_session_id);
  result.error = outcome->error;
  result.metadata = protocol::Json{{"source", "codex_exec"}};
  return result;
}

}  // namespace zur::codex_program
