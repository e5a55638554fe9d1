// The task context: what the request loop, the methods and every task run
// share, the writer of standard output and the two task maps. Each holder
// keeps its own reference, so a run that outlives the loop still has them.
#pragma once

#include <memory>
#include <utility>

#include "codex_program/stdout_writer.h"
#include "codex_program/task_maps.h"

namespace zur::codex_program {

struct TaskContext {
  StdoutWriterRef writer;
  std::shared_ptr<TaskStatuses> task_statuses;
  std::shared_ptr<CancelFlags> cancel_flags;
};

inline TaskContext make_task_context(StdoutWriterRef writer) {
  return {.writer = std::move(writer),
          .task_statuses = std::make_shared<TaskStatuses>(),
          .cancel_flags = std::make_shared<CancelFlags>()};
}

}  // namespace zur::codex_program
