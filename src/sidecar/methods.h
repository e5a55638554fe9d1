// The general sidecar's methods: what it answers where the two programs
// differ, over the request loop they share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "adapters/registry.h"
#include "protocol/framing.h"
#include "protocol/records.h"
#include "protocol/request_loop.h"
#include "util/error.h"

namespace zur::sidecar {

using protocol::Json;

// Results of finished conversation runs by task id; never pruned.
using TaskTable = std::map<std::string, Json, std::less<>>;

// What the loop owns and every request may use.
struct ServerState {
  adapters::AdapterList registry;
  std::string plugin_id;
  std::vector<protocol::Capability> capabilities;  // computed once at start-up
  TaskTable tasks;
  protocol::FrameSink* out = nullptr;  // for the conversation methods' notifications
};

// The plugin's capability list, or "unsupported integration plugin: {}".
Result<std::vector<protocol::Capability>> capabilities_for_plugin(adapters::AdapterList registry,
                                                                  const std::string& plugin_id);

// Requests are handled one at a time, so `state` is read and changed by one
// method at a time; it must outlive the table.
protocol::MethodTable sidecar_methods(ServerState& state);

// How the general sidecar's loop reads and ends: a length line in any letter
// case, the end of input between frames a normal end, a method's failure
// answered as an error reply.
inline constexpr protocol::LoopRules kSidecarLoopRules{
    .header_rule = protocol::HeaderRule::AnyCaseFirstQualifying,
    .end_of_input_ends_cleanly = true,
    .failures_are_answered = true,
};

}  // namespace zur::sidecar
