// "conversation/send" and "task/start": one prompt sent into an agent
// conversation, reported as a task with a started and a final event.
#pragma once

#include <string>
#include <vector>

#include "adapters/registry.h"
#include "protocol/records.h"
#include "sidecar/methods.h"
#include "util/error.h"

namespace zur::sidecar {

inline constexpr const char* kAttachmentHeading = "用户已选择以下附件，请按需读取：";

// The prompt as the agent gets it: unchanged without attachments; otherwise,
// for an adapter that takes them, followed by the heading and one
// "- <canonical path>" line per attachment.
Result<std::string> compose_prompt(const adapters::AgentAdapter* adapter, const std::string& prompt,
                                   const std::vector<std::string>& attachments);

// Finds the adapter, checks that it can take a conversation now, and runs it.
Result<adapters::AdapterTaskOutput> run_conversation(adapters::AdapterList registry,
                                                     const std::string& plugin_id,
                                                     adapters::AdapterTaskInput input);

// The whole run: decode, compose, "task.started", the adapter, the final
// event, the task table. Yields the TaskResult object for the reply.
Result<Json> handle_conversation(ServerState& state, protocol::JsonView params);

}  // namespace zur::sidecar
