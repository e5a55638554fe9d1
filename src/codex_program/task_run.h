// One accepted "task/start" or "conversation/send": a single Codex exec run
// (resumed or fresh, cancellable, without a deadline) reported as
// "task.started", the final event with the whole result, then the reply to
// the request that started it.
#pragma once

#include <cstdint>
#include <string_view>

#include "adapters/codex/exec_runner.h"
#include "codex_program/task_context.h"
#include "protocol/records.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::codex_program {

struct TaskRun {
  protocol::TaskRequest request;  // its attachments are empty
  CancelFlag cancel;
  std::uint64_t request_id = 0;
};

// Never fails: every failure becomes the run's result, and failures to write
// its messages are ignored (the stored status is what "task/status" sees).
void run_codex_task(TaskRun run, TaskContext context);

// The run for a task whose thread could not be started: reported like any
// run whose Codex process failed to start.
void report_unstarted_task(TaskRun run, TaskContext context, const Error& why);

// A resumed run when the request names a conversation (after trimming).
bool is_resume_mode(const protocol::TaskRequest& request);

// The result of the run from what Codex yielded, or from the failure that
// kept Codex from running or being read (then metadata is {}).
protocol::TaskResult build_task_result(const protocol::TaskRequest& request,
                                       const Result<adapters::ExecResult>& outcome);

}  // namespace zur::codex_program
