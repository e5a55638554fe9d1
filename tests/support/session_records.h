// Session records in tests: a whole listing as one JSON array (as a reply
// lists it), and a matcher for one message of a record.
#pragma once

#include <gmock/gmock.h>

#include <vector>

#include "protocol/records.h"

namespace zur::test {

inline protocol::Json records_json(const std::vector<protocol::SessionRecord>& records) {
  protocol::Json out = protocol::Json::array();
  for (const auto& record : records) out.push_back(protocol::session_record_to_json(record));
  return out;
}

// A SessionMessage with these fields.
MATCHER_P3(Message, id, role, content, "") {
  return arg.id == id && arg.role == role && arg.content == content;
}

}  // namespace zur::test
