// The host protocol's fixed answers, texts and messages, written once for
// both programs: the versions, "shutdown"'s answer, an unknown task's status,
// the unsupported-method error, and the task event notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/framing.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::protocol {

inline constexpr std::string_view kProtocolVersion = "1.0.0";
inline constexpr std::string_view kPluginVersion = "0.2.6";

// The "initialize" answer: the two versions and the capability list.
Json plugin_hello(const std::vector<Capability>& capabilities);

// {"ok": true}, the "shutdown" answer.
Json ok_answer();

// What a program has stored for a task id, if anything.
using TaskLookup = std::function<std::optional<Json>(const std::string& task_id)>;
// The "task/status" answer for params' "taskId" (empty when it is no text):
// the stored value, else {"taskId": id, "status": "unknown"}.
Json task_status_answer(JsonView params, const TaskLookup& lookup);

// "unsupported method: {}" with the method as sent.
std::string unsupported_method(std::string_view method);

// "task.completed" for the status "completed" exactly, else "task.failed".
std::string_view final_event_type(std::string_view status);

// Serialises the message first, so a sink that locks holds its lock only
// for the writes.
Result<void> write_message(FrameSink& out, const Json& message);
// {"id":id,"jsonrpc":"2.0","result":result}
Result<void> write_response(FrameSink& out, std::uint64_t id, Json result);
// The notification {method: event type, params: the TaskEvent}.
Result<void> emit_event(FrameSink& out, std::string_view event_type, std::string_view task_id,
                        std::uint64_t sequence, Json payload);
// The first event of every run: "task.started", sequence 1, payload {}.
Result<void> emit_started_event(FrameSink& out, std::string_view task_id);

}  // namespace zur::protocol
