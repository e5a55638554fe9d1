/*
 * Answers the sidecar's JSON-RPC requests for one plugin: handle_request matches the method name
 * and hands it to the handlers here or to handle_conversation, all working on the shared
 * ServerState. capabilities_for_plugin derives a capability list from the adapter's status, while
 * the session handlers check the list already held in the state before reading anything.
 * Conversation runs store their replies in the state's task table, which task/status reads back.
 */
#include "sidecar/dispatch.h"

#include <algorithm>

#include "protocol/reply_text.h"
#include "protocol/request_params.h"
#include "sidecar/conversation.h"

namespace zur::sidecar {
namespace {

using protocol::Capability;

bool has_capability(const ServerState& state, Capability c) {
  return std::ranges::find(state.capabilities, c) != state.capabilities.end();
}

// This reads the capability list kept in the state, not the adapter's current status.
Result<void> require_session_import(const ServerState& state) {
  if (!has_capability(state, Capability::SessionImport)) {
    return fail("capability not supported: {}", protocol::capability_name(Capability::SessionImport));
  }
  return {};
}

// Each record is written into the reply as soon as it is read and dropped,
// so a listing holds its reply text and little else.
Result<Answer> discover_sessions(ServerState& state, const protocol::JsonRpcRequest& request) {
  ZUR_TRY(require_session_import(state));
  // Each session text goes straight to the sink, up to the limit taken from the request's params.
  ZUR_ASSIGN_OR_RETURN(auto reply,
                       protocol::listing_reply_text(request.id, [&](const protocol::SessionTextSink& sink) {
                         return adapters::each_session_text_for(
                             state.registry, state.plugin_id, protocol::session_limit(request.params), sink);
                       }));
  return WrittenReply{std::move(reply)};
}

Result<Answer> get_session(ServerState& state, const protocol::JsonRpcRequest& request) {
  ZUR_TRY(require_session_import(state));
  const std::string wanted = protocol::text_param(request.params, "externalSessionId");
  // Only the first record with the id is kept; the others are dropped as
  // they come.
  return failing_on_exhausted_memory<Answer>([&]() -> Result<Answer> {
    std::optional<protocol::SessionRecord> found;
    ZUR_TRY(adapters::each_session_for(state.registry, state.plugin_id, protocol::kMaxSessionLimit,
                                       [&](protocol::SessionRecord&& record) {
                                         if (!found && record.external_session_id == wanted)
                                           found = std::move(record);
                                       }));
    // With no match the reply is built from a null record.
    return WrittenReply{protocol::lookup_reply_text(request.id, found ? &*found : nullptr)};
  });
}

Json task_status(const ServerState& state, protocol::JsonView params) {
  const std::string task_id = protocol::text_param(params, "taskId");
  // An unknown task id is answered with status "unknown" rather than an error.
  if (const auto it = state.tasks.find(task_id); it != state.tasks.end()) return it->second;
  return Json{{"taskId", task_id}, {"status", "unknown"}};
}

}  // namespace

// An unknown plugin fails; otherwise, for example, the "workbuddy" id with both flags set gives
// SessionImport, ConversationSend, TaskStart, StreamEvents, Attachments, WorkspaceRequired in that
// order. Attachments depends only on the id, and WorkspaceRequired is always last.
Result<std::vector<Capability>> capabilities_for_plugin(adapters::AdapterList registry,
                                                        const std::string& plugin_id) {
  const auto status = adapters::adapter_status_for(registry, plugin_id);
  if (!status) return fail("unsupported integration plugin: {}", plugin_id);
  std::vector<Capability> list;
  if (status->sessions_importable) list.push_back(Capability::SessionImport);
  if (status->conversation_available) {
    list.push_back(Capability::ConversationSend);
    list.push_back(Capability::TaskStart);
    list.push_back(Capability::StreamEvents);
  }
  if (plugin_id == "workbuddy") list.push_back(Capability::Attachments);
  list.push_back(Capability::WorkspaceRequired);
  return list;
}

Result<Answer> handle_request(ServerState& state, const protocol::JsonRpcRequest& request) {
  const std::string& method = request.method;
  // initialize reports the capabilities held in the state, not a fresh computation.
  if (method == "initialize") {
    return protocol::plugin_hello_to_json({.protocol_version = kProtocolVersion,
                                           .plugin_version = kPluginVersion,
                                           .capabilities = state.capabilities});
  }
  // "ok" is always true; adapterAvailable only says whether an adapter status exists for the
  // plugin id.
  if (method == "health/check" || method == "detect") {
    const bool available = adapters::adapter_status_for(state.registry, state.plugin_id).has_value();
    return Json{{"ok", true}, {"pluginId", state.plugin_id}, {"adapterAvailable", available}};
  }
  if (method == "capabilities/list") return protocol::capabilities_to_json(state.capabilities);
  if (method == "sessions/discover") return discover_sessions(state, request);
  if (method == "sessions/get") return get_session(state, request);
  // Both method names run the same handler.
  if (method == "conversation/send" || method == "task/start")
    return handle_conversation(state, request.params);
  if (method == "task/status") return task_status(state, request.params);
  // Cancelling and client configuration always fail with fixed messages; shutdown only answers ok
  // and stops nothing here.
  if (method == "task/cancel") return fail("当前迁移 sidecar 不支持取消，请使用支持 task_cancel 的新版插件");
  if (method == "client/configure") return fail("当前插件不支持客户端配置");
  if (method == "shutdown") return Json{{"ok", true}};
  // Any other method fails with its name in the message.
  return fail("unsupported method: {}", method);
}

}  // namespace zur::sidecar
