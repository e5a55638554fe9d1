// Decoding of the params of "conversation/send" and "task/start". The
// messages go to the host verbatim, so their wording and the order in which
// faults are found are part of the protocol: object keys are visited in
// ascending key order (the order of the host's own value tree, which also
// keeps the last of a key given twice), array elements front to back, and
// only then is the first missing required field named. Each field is read
// from the params' text alone, so a field costs what it holds, whatever else
// the params carry.
#include "protocol/task_request_decoder.h"

#include <fmt/core.h>

#include <algorithm>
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

// The fields' indexes in ascending order of their keys.
constexpr std::array<std::size_t, kFieldCount> kKeyOrder = [] {
  std::array<std::size_t, kFieldCount> order{};
  for (std::size_t i = 0; i < kFieldCount; ++i) order[i] = i;
  std::ranges::sort(order, {}, [](std::size_t i) { return kFieldNames[i]; });
  return order;
}();

struct Fields {
  std::array<std::optional<std::string>, kFieldCount> texts;  // the attachments slot stays empty
  std::optional<std::vector<std::string>> attachments;
};

Result<std::string> decode_text(JsonView value) {
  if (!value.is_string()) return fail(invalid_type(value.outline(), "a string"));
  return value.string();
}

Result<std::vector<std::string>> decode_attachments(JsonView value) {
  if (!value.is_array()) return fail(invalid_type(value.outline(), "a sequence"));
  std::vector<std::string> out;
  ElementCursor items(value);
  while (const auto item = items.next()) {
    ZUR_ASSIGN_OR_RETURN(auto text, decode_text(*item));
    out.push_back(std::move(text));
  }
  return out;
}

Result<void> decode_field(Fields& fields, std::size_t index, JsonView value) {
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

Result<TaskRequest> from_object(JsonView object) {
  std::array<std::optional<JsonView>, kFieldCount> values;
  MemberCursor members(object);
  while (members.next()) {
    if (const auto index = field_index(members.key())) values[*index] = members.value();
  }
  Fields fields;
  for (const std::size_t index : kKeyOrder) {
    if (values[index]) ZUR_TRY(decode_field(fields, index, *values[index]));
  }
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i != kAttachmentsIndex && !fields.texts[i]) return fail("missing field `{}`", kFieldNames[i]);
  }
  return take(fields);
}

Result<TaskRequest> from_array(JsonView array) {
  Fields fields;
  ElementCursor elements(array);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto element = elements.next();
    if (!element) {
      // A missing attachments element takes its default; the element after it
      // is then the one reported missing.
      if (i == kAttachmentsIndex) continue;
      return fail("invalid length {}, expected {}", i, kExpectedElements);
    }
    ZUR_TRY(decode_field(fields, i, *element));
  }
  if (elements.next()) {
    std::size_t length = kFieldCount + 1;
    while (elements.next()) ++length;
    return fail("invalid length {}, expected fewer elements in array", length);
  }
  return take(fields);
}

}  // namespace

Result<TaskRequest> parse_task_request(JsonView params) {
  if (params.is_object()) return from_object(params);
  if (params.is_array()) return from_array(params);
  return fail(invalid_type(params.outline(), kExpectedStruct));
}

}  // namespace zur::protocol
