// Decoding the params of a request that starts a task into a TaskRequest.
#pragma once

#include "protocol/json_view.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::protocol {

// Decodes the params of "conversation/send" / "task/start" with the exact
// decoder messages the host sees ("missing field `prompt`", ...).
Result<TaskRequest> parse_task_request(JsonView params);

}  // namespace zur::protocol
