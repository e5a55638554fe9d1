/*
 * Routes each decoded request by its method name and writes the reply through the shared writer.
 * Fixed answers, the availability probe and the conversation listing and lookup reply at once.
 * Task starts register a cancel flag and a "running" status in the shared maps before the run is
 * handed to a TaskThreads thread, and the run replies later. Status and cancel only read or touch
 * those maps. An unknown method gets an error reply and does not fail the loop.
 */
#include "codex_program/request_handler.h"

#include <string>
#include <utility>

#include "codex_program/availability.h"
#include "codex_program/session_lookup.h"
#include "codex_program/task_run.h"
#include "protocol/reply_text.h"
#include "protocol/request_params.h"
#include "sessions/codex_reader.h"

namespace zur::codex_program {

namespace {

using protocol::Capability;
using protocol::Json;
using protocol::JsonRpcRequest;

// Both versions go out only in the "initialize" reply, beside codex_capabilities().
constexpr const char* kProtocolVersion = "1.0.0";
constexpr const char* kPluginVersion = "0.2.6";
// Error text answered to a start whose request carries any attachment; then no map entry is made
// and no run starts.
constexpr const char* kAttachmentsUnsupported = "当前 Codex 插件尚不支持附件";

// Each record goes into the reply text as soon as it is read, and is dropped.
Result<void> handle_discover(const JsonRpcRequest& request, const CodexShared& shared) {
  // If listing fails, the error is returned before anything is written for this request, so the
  // loop ends without a reply.
  ZUR_ASSIGN_OR_RETURN(
      auto reply, protocol::listing_reply_text(request.id, [&](const protocol::SessionTextSink& sink) {
        return sessions::each_codex_session_text(protocol::session_limit(request.params), sink);
      }));
  return shared.writer->write_frame(reply);
}

Result<void> handle_get(const JsonRpcRequest& request, const CodexShared& shared) {
  // A lookup failure returns before any write; a miss is passed on as a null record pointer.
  ZUR_ASSIGN_OR_RETURN(auto record,
                       find_codex_session_by_id(protocol::text_param(request.params, "externalSessionId")));
  return shared.writer->write_frame(protocol::lookup_reply_text(request.id, record ? &*record : nullptr));
}

Result<void> handle_start(JsonRpcRequest request, const CodexShared& shared, TaskThreads& runs) {
  // A params decode failure becomes this request's failure rather than an error reply.
  auto task = protocol::parse_task_request(request.params);
  if (!task) return fail(std::move(task.error()));
  // The error reply's write result is returned, so only a failed write fails here.
  if (!task->attachments.empty()) {
    return write_error(*shared.writer, request.id, kAttachmentsUnsupported);
  }

  // Both entries exist before the run starts, so a "task/status" or
  // "task/cancel" read after this request always finds the task.
  const std::string task_id = task->task_id;
  // The same flag object goes to the cancel map and to TaskThreads, so cancel_all can still set it
  // after a later task with the same id replaces the map entry.
  CancelFlag flag = make_cancel_flag();
  shared.cancel_flags->insert(task_id, flag);
  // Overwrites any status left by an earlier task with the same id.
  shared.task_statuses->store(task_id, Json{{"taskId", task_id}, {"status", "running"}});

  // Held outside the thread's function so that it is still at hand when no
  // thread can be started.
  auto pending = std::make_shared<TaskRun>(
      TaskRun{.request = std::move(*task), .cancel = flag, .request_id = request.id});
  // The lambda captures a copy of `shared` and the shared pointer, and moves the TaskRun out only
  // when the thread runs.
  auto started = runs.start(flag, [pending, shared] { run_codex_task(std::move(*pending), shared); });
  // With no thread, the run is reported at once on this thread as failed: the host still gets the
  // started event, the final event and a reply, and the request itself succeeds.
  if (!started) report_unstarted_task(std::move(*pending), shared, started.error());
  return {};
}

Result<void> handle_status(const JsonRpcRequest& request, const CodexShared& shared) {
  const std::string task_id = protocol::text_param(request.params, "taskId");
  std::optional<Json> stored = shared.task_statuses->find(task_id);
  // For example, taskId "t1" that was never started answers {"taskId":"t1","status":"unknown"}
  // instead of an error.
  Json result = stored ? std::move(*stored) : Json{{"taskId", task_id}, {"status", "unknown"}};
  return write_response(*shared.writer, request.id, std::move(result));
}

Result<void> handle_cancel(const JsonRpcRequest& request, const CodexShared& shared) {
  const std::string task_id = protocol::text_param(request.params, "taskId");
  // False when no flag is stored: the task never started, or its run ended and removed its entry.
  const bool cancelled = shared.cancel_flags->cancel(task_id);
  return write_response(*shared.writer, request.id, Json{{"taskId", task_id}, {"cancelled", cancelled}});
}

}  // namespace

const std::vector<Capability>& codex_capabilities() {
  // Built once on first call; every caller shares this one list.
  static const std::vector<Capability> list{
      Capability::SessionImport,     Capability::ConversationSend, Capability::TaskStart,
      Capability::TaskResume,        Capability::TaskCancel,       Capability::StreamEvents,
      Capability::WorkspaceRequired,
  };
  return list;
}

Result<void> handle_codex_request(JsonRpcRequest request, const CodexShared& shared, TaskThreads& runs) {
  const std::string& method = request.method;
  if (method == "initialize") {
    const protocol::PluginHello hello{.protocol_version = kProtocolVersion,
                                      .plugin_version = kPluginVersion,
                                      .capabilities = codex_capabilities()};
    return write_response(*shared.writer, request.id, protocol::plugin_hello_to_json(hello));
  }
  if (method == "capabilities/list") {
    return write_response(*shared.writer, request.id, protocol::capabilities_to_json(codex_capabilities()));
  }
  // Both method names get the same answer.
  if (method == "detect" || method == "health/check") {
    return write_response(*shared.writer, request.id,
                          availability_record_to_json(detect_codex_availability()));
  }
  if (method == "sessions/discover") return handle_discover(request, shared);
  if (method == "sessions/get") return handle_get(request, shared);
  // Both names take one start path; the request is moved because its params end up in the run.
  if (method == "task/start" || method == "conversation/send") {
    return handle_start(std::move(request), shared, runs);
  }
  if (method == "task/status") return handle_status(request, shared);
  if (method == "task/cancel") return handle_cancel(request, shared);
  // An unknown method is answered with an error and the loop goes on; only a failed write fails
  // here.
  return write_error(*shared.writer, request.id, fmt::format("unsupported method: {}", method));
}

}  // namespace zur::codex_program
