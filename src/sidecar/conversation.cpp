// A conversation run: the composed prompt, the adapter's run and its two events.
#include "sidecar/conversation.h"

#include "platform/filesystem.h"
#include "protocol/host_messages.h"
#include "protocol/task_request_decoder.h"
#include "util/unicode.h"

namespace zur::sidecar {

// With no attachments the prompt is returned as given, even for a null adapter or one that takes
// none; the adapter is only checked when there is something to attach.
Result<std::string> compose_prompt(const adapters::AgentAdapter* adapter, const std::string& prompt,
                                   const std::vector<std::string>& attachments) {
  if (attachments.empty()) return prompt;
  if (adapter == nullptr || !adapter->takes_attachments()) return fail("该智能体插件暂不支持附件");

  std::vector<std::string> canonical_paths;
  canonical_paths.reserve(attachments.size());
  // Every attachment is checked before any text is built, so the first relative, missing or
  // non-regular path fails the whole prompt and none is listed.
  for (const std::string& attachment : attachments) {
    const auto path = platform::path_from_text(attachment);
    if (!platform::is_absolute(path) || !platform::is_regular_file(path)) {
      return fail("附件不存在或不是绝对文件路径：{}", attachment);
    }
    // The canonical form is what the agent sees; if it cannot be resolved the compose fails with
    // that error.
    ZUR_ASSIGN_OR_RETURN(auto canonical, platform::canonical(path));
    canonical_paths.push_back(platform::path_text(canonical));
  }

  // Trimming the prompt's end keeps exactly one blank line before the heading: "hi  \n" with
  // attachment /a/b gives "hi", a blank line, the heading, then "- /a/b"; an empty prompt starts
  // with the heading.
  std::string text(trim_end(prompt));
  if (!text.empty()) text += "\n\n";
  text += kAttachmentHeading;
  text += '\n';
  for (const std::string& path : canonical_paths) {
    text += "- ";
    text += path;
    text += '\n';
  }
  // The last trim drops the newline after the final list line.
  return std::string(trim_end(text));
}

Result<adapters::AdapterTaskOutput> run_conversation(adapters::AdapterList registry,
                                                     const std::string& plugin_id,
                                                     adapters::AdapterTaskInput input) {
  const adapters::AgentAdapter* adapter = adapters::find_adapter(registry, plugin_id);
  if (adapter == nullptr) return fail("unsupported session tool: {}", plugin_id);
  // Asked afresh: an agent installed after start-up can be used now.
  if (!adapter->adapter_status().conversation_available) {
    return fail("{} sessions are read-only on mobile", adapter->id());
  }
  // The task is run here and now, so the caller blocks until the adapter has finished.
  adapters::AdapterTask task = adapter->run_task(std::move(input));
  return task();
}

Result<Json> handle_conversation(ServerState& state, protocol::JsonView params) {
  ZUR_ASSIGN_OR_RETURN(auto request, protocol::parse_task_request(params));
  // Composing comes before the started event, so an attachment error fails the request with no
  // event sent; a null adapter here is only refused when attachments are present.
  ZUR_ASSIGN_OR_RETURN(auto prompt, compose_prompt(adapters::find_adapter(state.registry, state.plugin_id),
                                                   request.prompt, request.attachments));

  // If the started event cannot be written, the adapter is never run.
  ZUR_TRY(protocol::emit_started_event(*state.out, request.task_id));

  // A failure here (unknown plugin, conversation unavailable, adapter error) does not fail the
  // request; it is turned into a "failed" result below.
  auto outcome = run_conversation(state.registry, state.plugin_id,
                                  {.external_session_id = request.external_session_id,
                                   .workspace_path = request.workspace_path,
                                   .prompt = std::move(prompt)});

  protocol::TaskResult result{.task_id = request.task_id,
                              .external_session_id = request.external_session_id};
  if (outcome) {
    result.status = std::move(outcome->status);
    result.final_text = std::move(outcome->final_text);
    result.error = std::move(outcome->error);
    result.metadata = Json{{"source", std::move(outcome->source)},
                           {"attachmentCount", request.attachments.size()}};
  } else {
    result.status = "failed";
    result.error = outcome.error().message();
    result.metadata = Json::object();
  }

  // The final event's type follows the status, and its sequence number 2 comes after the started
  // event.
  const std::string_view event_type = protocol::final_event_type(result.status);
  const Json payload{{"status", result.status},
                     {"error", result.error ? Json(*result.error) : Json(nullptr)}};
  ZUR_TRY(protocol::emit_event(*state.out, event_type, request.task_id, 2, payload));

  Json reply = protocol::task_result_to_json(result);
  // task/status later returns this stored reply; a reply stored earlier under the same task id is
  // replaced.
  state.tasks.insert_or_assign(request.task_id, reply);
  return reply;
}

}  // namespace zur::sidecar
