// The messages a reader keeps of one session as it reads the lines: the last
// ones within the limit, and the title from the first user message of all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"

namespace zur::sessions {

class SessionMessages {
 public:
  // One message of line `index`; its id is "<session id>:<index>".
  void add(std::string_view session_id, std::size_t index, std::string_view role, std::string_view text);
  bool empty() const { return messages_.empty(); }
  // Moves the kept messages and the title into `record`, whose project name
  // is the title when there was no user message.
  void move_into(protocol::SessionRecord& record);

 private:
  std::vector<protocol::SessionMessage> messages_;
  std::optional<std::string> title_;
};

}  // namespace zur::sessions
