// Decoding of the params of "conversation/send" and "task/start". The
// messages go to the host verbatim, so their wording and the order in which
// faults are found are part of the protocol: object keys are visited in the
// value's own (ascending) key order, array elements front to back, and only
// then is the first missing required field named.
#include <fmt/core.h>

#include <array>
#include <optional>

#include "protocol/records.h"
#include "protocol/unexpected_value.h"

namespace zur::protocol {
namespace {

constexpr std::string_view kExpectedStruct = "struct TaskRequest";
constexpr std::string_view kExpectedElements = "struct TaskRequest with 6 elements";
constexpr std::size_t kFieldCount = 6;
constexpr std::size_t kAttachmentsIndex = 4;

// Field order of the record, which is also the element order of the array form.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{
    "taskId", "externalSessionId", "workspacePath", "prompt", "attachments", "permissionMode",
};

struct Fields {
  std::array<std::optional<std::string>, kFieldCount> texts;  // the attachments slot stays empty
  std::optional<std::vector<std::string>> attachments;
};

Result<std::string> decode_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::vector<std::string>> decode_attachments(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    ZUR_ASSIGN_OR_RETURN(auto text, decode_text(item));
    out.push_back(std::move(text));
  }
  return out;
}

Result<void> decode_field(Fields& fields, std::size_t index, const Json& value) {
  if (index == kAttachmentsIndex) {
    ZUR_ASSIGN_OR_RETURN(auto list, decode_attachments(value));
    fields.attachments = std::move(list);
    return {};
  }
  ZUR_ASSIGN_OR_RETURN(auto text, decode_text(value));
  fields.texts[index] = std::move(text);
  return {};
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return std::nullopt;
}

TaskRequest take(Fields& f) {
  return TaskRequest{
      .task_id = std::move(*f.texts[0]),
      .external_session_id = std::move(*f.texts[1]),
      .workspace_path = std::move(*f.texts[2]),
      .prompt = std::move(*f.texts[3]),
      .attachments = f.attachments ? std::move(*f.attachments) : std::vector<std::string>{},
      .permission_mode = std::move(*f.texts[5]),
  };
}

Result<TaskRequest> from_object(const Json& object) {
  Fields fields;
  for (const auto& [key, value] : object.items()) {
    const auto index = field_index(key);
    if (!index) continue;
    ZUR_TRY(decode_field(fields, *index, value));
  }
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i != kAttachmentsIndex && !fields.texts[i]) return fail("missing field `{}`", kFieldNames[i]);
  }
  return take(fields);
}

Result<TaskRequest> from_array(const Json& array) {
  Fields fields;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i >= array.size()) {
      // A missing attachments element takes its default; the element after it
      // is then the one reported missing.
      if (i == kAttachmentsIndex) continue;
      return fail("invalid length {}, expected {}", i, kExpectedElements);
    }
    ZUR_TRY(decode_field(fields, i, array[i]));
  }
  if (array.size() > kFieldCount) {
    return fail("invalid length {}, expected fewer elements in array", array.size());
  }
  return take(fields);
}

}  // namespace

Result<TaskRequest> parse_task_request(const Json& params) {
  if (params.is_object()) return from_object(params);
  if (params.is_array()) return from_array(params);
  return fail(invalid_type(params, kExpectedStruct));
}

}  // namespace zur::protocol
