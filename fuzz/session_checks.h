// What every session reader's records must satisfy, whatever file they came
// from: the fuzz targets of the readers share these checks.
#pragma once

#include <simdjson.h>

#include <string>

#include "fuzz_support.h"
#include "protocol/records.h"

namespace zur::fuzz {

inline bool is_utf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

// A session id and a workspace, UTF-8 texts throughout, roles "user" or
// "assistant", at most `max_messages` messages.
inline void check_session_record(const protocol::SessionRecord& record, std::size_t max_messages) {
  ZUR_FUZZ_CHECK(!record.external_session_id.empty() && !record.workspace_path.empty());
  ZUR_FUZZ_CHECK(record.messages.size() <= max_messages);
  for (const std::string* text : {&record.external_session_id, &record.workspace_path, &record.title,
                                  &record.project_name, &record.status, &record.tool}) {
    ZUR_FUZZ_CHECK(is_utf8(*text));
  }
  for (const protocol::SessionMessage& message : record.messages) {
    ZUR_FUZZ_CHECK(message.role == "user" || message.role == "assistant");
    ZUR_FUZZ_CHECK(is_utf8(message.content) && is_utf8(message.id));
  }
}

}  // namespace zur::fuzz
