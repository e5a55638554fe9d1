// Answers one request of the general sidecar, method by method.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/registry.h"
#include "platform/streams.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::sidecar {

using protocol::Json;

// Results of finished conversation runs by task id; never pruned.
using TaskTable = std::map<std::string, Json, std::less<>>;

inline constexpr const char* kProtocolVersion = "1.0.0";
inline constexpr const char* kPluginVersion = "0.2.6";

// What the loop owns and every request may use.
struct ServerState {
  adapters::AdapterList registry;
  std::string plugin_id;
  std::vector<protocol::Capability> capabilities;  // computed once at start-up
  TaskTable tasks;
  platform::WriteStream* out = nullptr;  // for the conversation methods' notifications
};

// The plugin's capability list, or "unsupported integration plugin: {}".
Result<std::vector<protocol::Capability>> capabilities_for_plugin(adapters::AdapterList registry,
                                                                  const std::string& plugin_id);

// A success reply already written out in full, for results too large to be
// worth building as a value tree (session listings).
struct WrittenReply {
  std::string text;
};

// The result value of a request, or its whole reply.
using Answer = std::variant<Json, WrittenReply>;

// The answer to the request, or the error that becomes its error reply.
Result<Answer> handle_request(ServerState& state, const protocol::JsonRpcRequest& request);

}  // namespace zur::sidecar
