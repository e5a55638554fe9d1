// The fixed answers and messages of the host protocol.
#include "protocol/host_messages.h"

#include <fmt/core.h>

#include <utility>

#include "protocol/request_params.h"

namespace zur::protocol {

// Both version strings come from the fixed constants, and the capabilities are copied in as given.
Json plugin_hello(const std::vector<Capability>& capabilities) {
  return plugin_hello_to_json({.protocol_version = std::string(kProtocolVersion),
                               .plugin_version = std::string(kPluginVersion),
                               .capabilities = capabilities});
}

Json ok_answer() { return Json{{"ok", true}}; }

// A stored answer for the id is returned as it is. Otherwise the id is echoed with status
// "unknown", so an unknown task never fails the request.
Json task_status_answer(JsonView params, const TaskLookup& lookup) {
  std::string task_id = text_param(params, "taskId");
  if (std::optional<Json> stored = lookup(task_id)) return std::move(*stored);
  return Json{{"taskId", std::move(task_id)}, {"status", "unknown"}};
}

std::string unsupported_method(std::string_view method) { return fmt::format("unsupported method: {}", method); }

// Any status other than exactly "completed" ends as a failure, including an empty one.
std::string_view final_event_type(std::string_view status) {
  return status == "completed" ? "task.completed" : "task.failed";
}

// Each message is serialized and written as one whole frame.
Result<void> write_message(FrameSink& out, const Json& message) { return out.write_frame(to_wire(message)); }

Result<void> write_response(FrameSink& out, std::uint64_t id, Json result) {
  return write_message(out, success_envelope(id, std::move(result)));
}

// The event type names both the notification and the event inside it, and the caller supplies the
// sequence.
Result<void> emit_event(FrameSink& out, std::string_view event_type, std::string_view task_id,
                        std::uint64_t sequence, Json payload) {
  const TaskEvent event{.event_type = std::string(event_type),
                        .task_id = std::string(task_id),
                        .sequence = sequence,
                        .payload = std::move(payload)};
  return write_message(out, notification_envelope(event_type, task_event_to_json(event)));
}

Result<void> emit_started_event(FrameSink& out, std::string_view task_id) {
  // A start is always sequence 1 with an empty object as payload.
  return emit_event(out, "task.started", task_id, 1, Json::object());
}

}  // namespace zur::protocol
