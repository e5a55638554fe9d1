// Answers every request of the Codex adapter program but "shutdown": the
// fixed answers, the Codex availability, the Codex conversations, and the
// start, status and cancelling of task runs.
#pragma once

#include <vector>

#include "codex_program/codex_shared.h"
#include "codex_program/task_threads.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::codex_program {

// The seven capabilities this program offers, in their fixed order.
const std::vector<protocol::Capability>& codex_capabilities();

// Succeeds once the request is answered, or, for "task/start" and
// "conversation/send", once its run has been started (the run replies when it
// ends). Fails, and the program must end without a reply, when a task's params
// do not decode, when reading the Codex conversations fails, or when the reply
// cannot be written.
Result<void> handle_codex_request(protocol::JsonRpcRequest request, const CodexShared& shared,
                                  TaskThreads& runs);

}  // namespace zur::codex_program
