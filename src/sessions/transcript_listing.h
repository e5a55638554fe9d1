// What the listings share of agents that keep one transcript per session,
// named after the session, in project folders below a "projects" folder
// (Cursor, Claude Code): the walk over the transcripts, the project folder
// above each one; and the messages every listing keeps of a session.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "util/error.h"

namespace zur::sessions {

// The name of the nearest entry on the way up from `transcript` (itself
// first) whose parent folder is named "projects"; nothing when there is none.
std::optional<std::filesystem::path> project_folder_name(const std::filesystem::path& transcript);

// The messages a listing keeps of one session: the last kMaxSessionMessages,
// and as title the first user message of all of them, cut to
// kSessionTitleLength scalar values.
class KeptMessages {
 public:
  void add(std::string id, std::string_view role, std::string_view text);
  bool empty() const { return messages_.empty(); }
  // The kept messages, oldest first; the title, or `untitled` without one.
  std::vector<protocol::SessionMessage> take_messages();
  std::string title_or(std::string_view untitled) const;

 private:
  std::vector<protocol::SessionMessage> messages_;
  std::optional<std::string> title_;
};

using ReadTranscript = std::function<Result<std::optional<protocol::SessionRecord>>(
    const std::filesystem::path& transcript, const std::string& session_id)>;

// The records of `transcripts` (in the order given), each read with its file
// stem as the session id; a file is passed over when `skip` holds for it, when
// its stem is empty or not valid Unicode, or when `read` gives nothing. Stops
// once there are `limit` records (0 still gives up to one). A read that fails
// fails the whole listing.
Result<std::vector<protocol::SessionRecord>> read_transcripts(
    const std::vector<std::filesystem::path>& transcripts, std::size_t limit,
    const std::function<bool(const std::filesystem::path&)>& skip, const ReadTranscript& read);

}  // namespace zur::sessions
