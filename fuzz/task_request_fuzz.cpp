// The TaskRequest decoder over the params of arbitrary request bodies (the
// way the host's values reach it). Properties: an accepted value has every
// required field as a text (an object with the five required keys, or an
// array of exactly six) and the record carries those texts; a refused one is
// refused with one of the decoder's three message forms.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "protocol/records.h"

using namespace zur;
using Json = nlohmann::json;

namespace {

constexpr const char* kRequired[] = {"taskId", "externalSessionId", "workspacePath", "prompt",
                                     "permissionMode"};

std::string text_at(const Json& params, std::size_t index, const char* key) {
  const Json& v = params.is_object() ? params.at(key) : params.at(index);
  ZUR_FUZZ_CHECK(v.is_string());
  return v.get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the params text; wrapping it in a request lets the request
  // decoder parse it with the host's number rules (-0, big integers).
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":)" +
                           std::string(fuzz::as_text(data, size)) + "}";
  const auto request = protocol::parse_json_rpc_request(body);
  if (!request) return 0;
  const Json& params = request->params;
  const auto task = protocol::parse_task_request(params);
  if (!task) {
    const std::string& message = task.error().message();
    ZUR_FUZZ_CHECK(message.starts_with("invalid type: ") || message.starts_with("missing field `") ||
                   message.starts_with("invalid length "));
    return 0;
  }
  if (params.is_object()) {
    for (const char* key : kRequired) ZUR_FUZZ_CHECK(params.contains(key));
  } else {
    ZUR_FUZZ_CHECK(params.is_array() && params.size() == 6);
  }
  ZUR_FUZZ_CHECK(task->task_id == text_at(params, 0, "taskId"));
  ZUR_FUZZ_CHECK(task->external_session_id == text_at(params, 1, "externalSessionId"));
  ZUR_FUZZ_CHECK(task->workspace_path == text_at(params, 2, "workspacePath"));
  ZUR_FUZZ_CHECK(task->prompt == text_at(params, 3, "prompt"));
  ZUR_FUZZ_CHECK(task->permission_mode == text_at(params, 5, "permissionMode"));
  const bool has_attachments = params.is_object() ? params.contains("attachments") : true;
  if (has_attachments) {
    const Json& list = params.is_object() ? params.at("attachments") : params.at(4);
    ZUR_FUZZ_CHECK(list.is_array() && list.size() == task->attachments.size());
    for (std::size_t i = 0; i < list.size(); ++i) ZUR_FUZZ_CHECK(list[i] == task->attachments[i]);
  } else {
    ZUR_FUZZ_CHECK(task->attachments.empty());
  }
  return 0;
}
