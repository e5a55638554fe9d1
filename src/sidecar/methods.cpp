// The general sidecar's method table.
#include "sidecar/methods.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "protocol/request_params.h"
#include "sessions/session_listing.h"
#include "sidecar/conversation.h"
#include "sidecar/session_lookup.h"

namespace zur::sidecar {
namespace {

using protocol::Answer;
using protocol::Capability;
using protocol::JsonRpcRequest;
using protocol::Method;
using protocol::MethodHandler;

// Linear search over the list built once at start-up by capabilities_for_plugin, so the answer
// never changes while the process runs.
bool has_capability(const ServerState& state, Capability c) {
  return std::ranges::find(state.capabilities, c) != state.capabilities.end();
}

// The listing methods answer only a plugin whose sessions can be imported.
Method needing_session_import(const ServerState& state, Method method) {
  // The wrapper keeps the method's name and checks the capability on every call before the inner
  // handler runs. For a plugin without SessionImport, the listing is never opened and the reply is
  // "capability not supported: " followed by the capability's name. `state` is captured by
  // reference, so it must outlive the table.
  return {
      method.name, [&state, handle = std::move(method.handle)](JsonRpcRequest& request) -> Result<Answer> {
        if (!has_capability(state, Capability::SessionImport)) {
          return fail("capability not supported: {}", protocol::capability_name(Capability::SessionImport));
        }
        return handle(request);
      }};
}

// The handler ignores the request and its params and fails every call with the same message; the
// pointer is kept, so it must point to a string that lives as long as the table.
MethodHandler fixed_error(const char* message) {
  return [message](JsonRpcRequest&) -> Result<Answer> { return fail(message); };
}

}  // namespace

// The order is fixed: SessionImport, the three conversation capabilities, Attachments, then
// WorkspaceRequired, which is always last. For example, importable sessions, no conversation and
// no attachments give [SessionImport, WorkspaceRequired].
Result<std::vector<Capability>> capabilities_for_plugin(adapters::AdapterList registry,
                                                        const std::string& plugin_id) {
  const adapters::AgentAdapter* adapter = adapters::find_adapter(registry, plugin_id);
  if (adapter == nullptr) return fail("unsupported integration plugin: {}", plugin_id);
  const adapters::AdapterStatus status = adapter->adapter_status();
  std::vector<Capability> list;
  if (status.sessions_importable) list.push_back(Capability::SessionImport);
  if (status.conversation_available) {
    list.push_back(Capability::ConversationSend);
    list.push_back(Capability::TaskStart);
    list.push_back(Capability::StreamEvents);
  }
  if (adapter->takes_attachments()) list.push_back(Capability::Attachments);
  list.push_back(Capability::WorkspaceRequired);
  return list;
}

// Every handler captures `state` by reference, so the table is only valid while that ServerState
// lives.
protocol::MethodTable sidecar_methods(ServerState& state) {
  protocol::MethodTable table;
  protocol::add_capability_methods(table, state.capabilities);

  // Never fails: "ok" is always true, and "adapterAvailable" is false when no status can be had
  // for the plugin id. Two method names share this one handler.
  const MethodHandler availability = [&state](JsonRpcRequest&) -> Result<Answer> {
    const bool available = adapters::adapter_status_for(state.registry, state.plugin_id).has_value();
    return Json{{"ok", true}, {"pluginId", state.plugin_id}, {"adapterAvailable", available}};
  };
  table.push_back({"health/check", availability});
  table.push_back({"detect", availability});

  // The listing is fetched anew on each request; the limit and the sink come from the request
  // handling in session_listing_method.
  table.push_back(needing_session_import(
      state, protocol::session_listing_method(
                 [&state](std::size_t limit, const protocol::SessionTextSink& sink) -> Result<void> {
                   ZUR_ASSIGN_OR_RETURN(auto listing,
                                        adapters::session_listing_for(state.registry, state.plugin_id));
                   return sessions::each_listed_session_text(listing, limit, sink);
                 })));
  table.push_back(
      needing_session_import(state, protocol::session_lookup_method([&state](const std::string& id) {
                               return find_plugin_session_by_id(state.registry, state.plugin_id, id);
                             })));

  // Both method names go to handle_conversation with the raw params, so any difference between
  // them is decided there.
  const MethodHandler conversation = [&state](JsonRpcRequest& request) -> Result<Answer> {
    return handle_conversation(state, request.params);
  };
  table.push_back({"conversation/send", conversation});
  table.push_back({"task/start", conversation});

  // Only finished runs are in `tasks`; an unknown or unfinished id gives nullopt, and a found
  // result is returned by value out of the map.
  table.push_back(protocol::task_status_method([&state](const std::string& task_id) -> std::optional<Json> {
    if (const auto it = state.tasks.find(task_id); it != state.tasks.end()) return it->second;
    return std::nullopt;
  }));
  table.push_back(
      {"task/cancel", fixed_error("当前迁移 sidecar 不支持取消，请使用支持 task_cancel 的新版插件")});
  table.push_back({"client/configure", fixed_error("当前插件不支持客户端配置")});
  return table;
}

}  // namespace zur::sidecar
