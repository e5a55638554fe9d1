// The Codex adapter program's methods: the fixed answers, the Codex
// availability, the Codex conversations, and the start, status and
// cancelling of task runs, over the request loop both programs share.
#pragma once

#include <vector>

#include "codex_program/task_context.h"
#include "codex_program/task_threads.h"
#include "protocol/records.h"
#include "protocol/request_loop.h"

namespace zur::codex_program {

// The seven capabilities this program offers, in their fixed order.
const std::vector<protocol::Capability>& codex_capabilities();

// Each method answers through the loop, but "task/start" and
// "conversation/send", whose run replies when it ends. A method fails, and
// the program must end without a reply, when a task's params do not decode
// or reading the Codex conversations fails. `context` and `runs` must outlive
// the table.
protocol::MethodTable codex_methods(const TaskContext& context, TaskThreads& runs);

// How this program's loop reads and ends: the exact "Content-Length:"
// prefix, and every failure, the end of input included, fatal.
inline constexpr protocol::LoopRules kCodexLoopRules{
    .header_rule = protocol::HeaderRule::ExactPrefixFirstLine,
    .end_of_input_ends_cleanly = false,
    .failures_are_answered = false,
};

}  // namespace zur::codex_program
