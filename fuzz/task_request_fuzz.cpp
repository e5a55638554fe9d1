// The TaskRequest decoder over the params of arbitrary request bodies (the
// way the host's values reach it). Properties: an accepted value has every
// required field as a text (an object with the five required keys, or an
// array of exactly six) and the record carries those texts; a refused one is
// refused with one of the decoder's three message forms; and the decoder,
// which reads the params' text, says what the same rules say on their tree.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "protocol/json_rpc_request_decoder.h"
#include "protocol/records.h"
#include "protocol/task_request_decoder.h"
#include "protocol/unexpected_value.h"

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

constexpr std::array<const char*, 6> kFields = {"taskId", "externalSessionId", "workspacePath",
                                                "prompt", "attachments",       "permissionMode"};
constexpr std::size_t kAttachments = 4;
constexpr std::array<std::string protocol::TaskRequest::*, 6> kTexts = {
    &protocol::TaskRequest::task_id,
    &protocol::TaskRequest::external_session_id,
    &protocol::TaskRequest::workspace_path,
    &protocol::TaskRequest::prompt,
    nullptr,
    &protocol::TaskRequest::permission_mode};

Result<std::string> reference_text(const Json& v) {
  if (!v.is_string()) return fail(protocol::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// The decoder's rules worked out on the params' tree, which visits keys in
// ascending order and keeps the last of a key given twice; the decoder reads
// the same from the text and must say the same, message for message.
Result<protocol::TaskRequest> reference_decode(const Json& params) {
  protocol::TaskRequest out;
  std::array<bool, 6> seen{};
  const auto field = [&](std::size_t i, const Json& v) -> Result<void> {
    seen[i] = true;
    if (i != kAttachments) {
      ZUR_ASSIGN_OR_RETURN(out.*kTexts[i], reference_text(v));
      return {};
    }
    if (!v.is_array()) return fail(protocol::invalid_type(v, "a sequence"));
    for (const Json& item : v) {
      ZUR_ASSIGN_OR_RETURN(auto text, reference_text(item));
      out.attachments.push_back(std::move(text));
    }
    return {};
  };
  if (params.is_object()) {
    for (const auto& [key, value] : params.items()) {
      const auto at = std::find(kFields.begin(), kFields.end(), key);
      if (at != kFields.end()) ZUR_TRY(field(static_cast<std::size_t>(at - kFields.begin()), value));
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (i != kAttachments && !seen[i]) return fail("missing field `{}`", kFields[i]);
    }
    return out;
  }
  if (!params.is_array()) return fail(protocol::invalid_type(params, "struct TaskRequest"));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i < params.size()) {
      ZUR_TRY(field(i, params[i]));
    } else if (i != kAttachments) {
      return fail("invalid length {}, expected struct TaskRequest with 6 elements", i);
    }
  }
  if (params.size() > kFields.size())
    return fail("invalid length {}, expected fewer elements in array", params.size());
  return out;
}

void check_against_reference(const Json& params, const Result<protocol::TaskRequest>& task) {
  const auto expected = reference_decode(params);
  ZUR_FUZZ_CHECK(task.has_value() == expected.has_value());
  if (!task) {
    ZUR_FUZZ_CHECK(task.error().message() == expected.error().message());
    return;
  }
  for (const auto text : kTexts) {
    if (text != nullptr) ZUR_FUZZ_CHECK((*task).*text == (*expected).*text);
  }
  ZUR_FUZZ_CHECK(task->attachments == expected->attachments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the params text; wrapping it in a request lets the request
  // decoder parse it with the host's number rules (-0, big integers).
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":)" +
                           std::string(fuzz::as_text(data, size)) + "}";
  const auto request = protocol::parse_json_rpc_request(body);
  if (!request) return 0;
  const Json params = request->params.tree();
  const auto task = protocol::parse_task_request(request->params);
  check_against_reference(params, task);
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
