// The records that cross the host protocol, their JSON writers, and the
// three envelopes (success reply, error reply, notification). The requests'
// decoders: json_rpc_request_decoder.h, task_request_decoder.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/body_chunk.h"
#include "protocol/json_view.h"
#include "util/error.h"

namespace zur::protocol {

struct JsonRpcRequest {
  std::string jsonrpc;
  std::uint64_t id = 0;
  std::string method;
  // As the host wrote it, null when absent; read on demand, so that a
  // request pays only for the parts of its params that its method reads.
  JsonText params;
};

struct TaskRequest {
  std::string task_id;
  std::string external_session_id;
  std::string workspace_path;
  std::string prompt;
  std::vector<std::string> attachments;
  // The host sends it and the decoder checks it, but no agent takes it.
  std::string permission_mode;
};

enum class Capability : std::uint8_t {
  SessionImport,
  ConversationSend,
  TaskStart,
  TaskResume,
  TaskCancel,
  StreamEvents,
  ClientConfigure,
  Attachments,
  WorkspaceRequired,
};

struct PluginHello {
  std::string protocol_version;
  std::string plugin_version;
  std::vector<Capability> capabilities;
};

struct TaskResult {
  std::string task_id;
  std::string status;
  std::string final_text;
  std::string external_session_id;
  std::optional<std::string> error;
  Json metadata = Json::object();
};

struct TaskEvent {
  std::string event_type;
  std::string task_id;
  std::uint64_t sequence = 0;
  Json payload = Json::object();
};

struct SessionMessage {
  std::string id;
  std::string role;
  std::string content;
};

struct SessionRecord {
  std::string external_session_id;
  std::string tool;
  std::string project_name;
  std::string workspace_path;
  std::string title;
  std::string status;
  std::vector<SessionMessage> messages;
};

// Takes the records of a listing one at a time, newest first.
using SessionSink = std::function<void(SessionRecord&&)>;
// Takes them as their JSON text, as session_record_to_json would write it;
// the text is the sink's to keep, so a reply can hold it without a copy.
using SessionTextSink = std::function<void(BodyChunk&& record_json)>;

std::string_view capability_to_json(Capability c);  // "session_import"
std::string_view capability_name(Capability c);     // "SessionImport"
Json capabilities_to_json(const std::vector<Capability>& list);

Json plugin_hello_to_json(const PluginHello& hello);
Json task_result_to_json(const TaskResult& result);
Json task_event_to_json(const TaskEvent& event);
Json session_message_to_json(const SessionMessage& message);
Json session_record_to_json(const SessionRecord& record);

Json success_envelope(std::uint64_t id, Json result);
Json error_envelope(std::uint64_t id, std::string_view message);
Json notification_envelope(std::string_view method, Json params);

// Compact JSON, keys in ascending byte order, non-ASCII written as is.
// Invalid UTF-8 inside texts is replaced by U+FFFD rather than thrown on.
std::string to_wire(const Json& value);

}  // namespace zur::protocol
