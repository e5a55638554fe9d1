// The Codex adapter program's method table.
#include "codex_program/methods.h"

#include <memory>
#include <string>
#include <utility>

#include "codex_program/availability.h"
#include "codex_program/session_lookup.h"
#include "codex_program/task_run.h"
#include "protocol/request_params.h"
#include "protocol/task_request_decoder.h"
#include "sessions/codex_reader.h"
#include "sessions/session_listing.h"

namespace zur::codex_program {

namespace {

using protocol::Answer;
using protocol::Capability;
using protocol::Json;
using protocol::JsonRpcRequest;

constexpr const char* kAttachmentsUnsupported = "当前 Codex 插件尚不支持附件";

Result<Answer> start_task(JsonRpcRequest& request, const TaskContext& context, TaskThreads& runs) {
  ZUR_ASSIGN_OR_RETURN(auto task, protocol::parse_task_request(request.params));
  // A request with any attachment is refused before a flag, a status or a thread exists, so no
  // later "task/status" call will find it.
  if (!task.attachments.empty()) return protocol::ErrorReply{kAttachmentsUnsupported};

  // Both entries exist before the run starts, so a "task/status" or
  // "task/cancel" read after this request always finds the task.
  const std::string task_id = task.task_id;
  // The same flag goes into the cancel table and into the run, so a "task/cancel" call reaches the
  // running task.
  CancelFlag flag = make_cancel_flag();
  context.cancel_flags->insert(task_id, flag);
  context.task_statuses->store(task_id, Json{{"taskId", task_id}, {"status", "running"}});

  // Held outside the thread's function so that it is still at hand when no
  // thread can be started.
  auto pending = std::make_shared<TaskRun>(
      TaskRun{.request = std::move(task), .cancel = flag, .request_id = request.id});
  // The lambda holds its own copies of the shared_ptr and of context, so nothing it uses depends
  // on this stack frame.
  auto started = runs.start(flag, [pending, context] { run_codex_task(std::move(*pending), context); });
  // The request is answered with ReplyLater whether the thread started or not.
  if (!started) report_unstarted_task(std::move(*pending), context, started.error());
  return protocol::ReplyLater{};
}

Result<Answer> cancel_task(const JsonRpcRequest& request, const TaskContext& context) {
  const std::string task_id = protocol::text_param(request.params, "taskId");
  // The reply echoes taskId and passes on whatever cancel() reported; it is a normal answer, not
  // an error.
  const bool cancelled = context.cancel_flags->cancel(task_id);
  return Json{{"taskId", task_id}, {"cancelled", cancelled}};
}

}  // namespace

const std::vector<Capability>& codex_capabilities() {
  // The list is built once on first use, and the returned reference stays valid for the rest of
  // the program.
  static const std::vector<Capability> list{
      Capability::SessionImport,     Capability::ConversationSend, Capability::TaskStart,
      Capability::TaskResume,        Capability::TaskCancel,       Capability::StreamEvents,
      Capability::WorkspaceRequired,
  };
  return list;
}

protocol::MethodTable codex_methods(const TaskContext& context, TaskThreads& runs) {
  protocol::MethodTable table;
  protocol::add_capability_methods(table, codex_capabilities());

  // "detect" and "health/check" share this handler, and every call searches for the program anew.
  const protocol::MethodHandler availability = [](JsonRpcRequest&) -> Result<Answer> {
    return availability_record_to_json(detect_codex_availability());
  };
  table.push_back({"detect", availability});
  table.push_back({"health/check", availability});

  table.push_back(protocol::session_listing_method(
      [](std::size_t limit, const protocol::SessionTextSink& sink) -> Result<void> {
        // The session listing is loaded again for every request before limit is applied.
        ZUR_ASSIGN_OR_RETURN(auto listing, sessions::codex_session_listing());
        return sessions::each_listed_session_text(listing, limit, sink);
      }));
  table.push_back(
      protocol::session_lookup_method([](const std::string& id) { return find_codex_session_by_id(id); }));

  // context and runs are captured by reference, so both must outlive the method table.
  const protocol::MethodHandler start = [&context, &runs](JsonRpcRequest& request) {
    return start_task(request, context, runs);
  };
  table.push_back({"task/start", start});
  // "conversation/send" is handled exactly like "task/start".
  table.push_back({"conversation/send", start});

  table.push_back(protocol::task_status_method(
      [statuses = context.task_statuses](const std::string& task_id) { return statuses->find(task_id); }));
  table.push_back(
      {"task/cancel", [&context](JsonRpcRequest& request) { return cancel_task(request, context); }});
  return table;
}

}  // namespace zur::codex_program
