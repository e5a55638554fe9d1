// The host protocol's records written as JSON, and its envelopes.
#include "protocol/records.h"

#include <array>

namespace zur::protocol {
namespace {

struct CapabilityNames {
  std::string_view wire;
  std::string_view variant;
};

// Indexed by the Capability enumerator's value, so the entries must stay in the enum's order:
// SessionImport is 0, so row 0, and WorkspaceRequired is 8, so row 8.
constexpr std::array<CapabilityNames, 9> kCapabilityNames{{
    {"session_import", "SessionImport"},
    {"conversation_send", "ConversationSend"},
    {"task_start", "TaskStart"},
    {"task_resume", "TaskResume"},
    {"task_cancel", "TaskCancel"},
    {"stream_events", "StreamEvents"},
    {"client_configure", "ClientConfigure"},
    {"attachments", "Attachments"},
    {"workspace_required", "WorkspaceRequired"},
}};

// at() throws std::out_of_range for a value cast past the nine enumerators, instead of reading
// beyond the table.
const CapabilityNames& names_of(Capability c) { return kCapabilityNames.at(static_cast<std::size_t>(c)); }

// An absent error is written as an explicit null, so "error" is always present in a task result.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view capability_to_json(Capability c) { return names_of(c).wire; }
std::string_view capability_name(Capability c) { return names_of(c).variant; }

// Names are written in the list's order, and duplicates are kept.
Json capabilities_to_json(const std::vector<Capability>& list) {
  Json out = Json::array();
  for (const Capability c : list) out.push_back(capability_to_json(c));
  return out;
}

Json plugin_hello_to_json(const PluginHello& hello) {
  return Json{
      {"protocolVersion", hello.protocol_version},
      {"pluginVersion", hello.plugin_version},
      {"capabilities", capabilities_to_json(hello.capabilities)},
  };
}

Json task_result_to_json(const TaskResult& result) {
  return Json{
      {"taskId", result.task_id},
      {"status", result.status},
      {"finalText", result.final_text},
      {"externalSessionId", result.external_session_id},
      {"error", optional_text(result.error)},
      {"metadata", result.metadata},
  };
}

Json task_event_to_json(const TaskEvent& event) {
  return Json{
      {"eventType", event.event_type},
      {"taskId", event.task_id},
      {"sequence", event.sequence},
      {"payload", event.payload},
  };
}

Json session_message_to_json(const SessionMessage& message) {
  return Json{
      {"id", message.id},
      {"role", message.role},
      {"content", message.content},
  };
}

// Messages keep the vector's order; only object keys are reordered when written.
Json session_record_to_json(const SessionRecord& record) {
  Json messages = Json::array();
  for (const SessionMessage& m : record.messages) messages.push_back(session_message_to_json(m));
  return Json{
      {"external_session_id", record.external_session_id},
      {"tool", record.tool},
      {"project_name", record.project_name},
      {"workspace_path", record.workspace_path},
      {"title", record.title},
      {"status", record.status},
      {"messages", std::move(messages)},
  };
}

// Json objects keep their keys sorted, so this is written as
// {"id":..,"jsonrpc":"2.0","result":..}, the same bytes that SuccessReplyText writes by hand in
// reply_text.cpp.
Json success_envelope(std::uint64_t id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

// Every error reply carries the same code, -32000; only the message tells failures apart.
Json error_envelope(std::uint64_t id, std::string_view message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = Json{{"code", -32000}, {"message", message}};
  return out;
}

Json notification_envelope(std::string_view method, Json params) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["method"] = method;
  out["params"] = std::move(params);
  return out;
}

// The arguments are: no indentation (compact), ensure_ascii false (non-ASCII kept as is), and
// replace (a bad UTF-8 sequence becomes U+FFFD instead of throwing).
std::string to_wire(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace zur::protocol
