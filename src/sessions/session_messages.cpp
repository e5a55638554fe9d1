// Keeping a session's last messages and its title while its lines are read.
#include "sessions/session_messages.h"

#include <fmt/format.h>

#include "sessions/session_files.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

void keep_last(std::vector<protocol::SessionMessage>& messages) {
  if (messages.size() > kMaxSessionMessages)
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kMaxSessionMessages));
}

}  // namespace

void SessionMessages::add(std::string_view session_id, std::size_t index, std::string_view role,
                          std::string_view text) {
  // The title comes from the first user message even when the cut drops it.
  if (!title_ && role == "user") title_ = std::string(take_scalar_values(text, kSessionTitleLength));
  // The id written in place: a format string read afresh for each of tens
  // of thousands of messages costs more than the copy of the text.
  protocol::SessionMessage& message = messages_.emplace_back();
  const fmt::format_int digits(index);
  message.id.reserve(session_id.size() + 1 + digits.size());
  message.id.append(session_id).append(1, ':').append(digits.data(), digits.size());
  message.role.assign(role);
  message.content.assign(text);
  // Dropping the oldest in batches keeps the cost per message constant.
  if (messages_.size() >= 2 * kMaxSessionMessages) keep_last(messages_);
}

void SessionMessages::move_into(protocol::SessionRecord& record) {
  keep_last(messages_);
  record.title = title_ ? std::move(*title_) : record.project_name;
  record.messages = std::move(messages_);
}

}  // namespace zur::sessions
