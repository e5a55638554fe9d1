// The listing shared by the agents that keep one transcript per session,
// named after the session (Cursor, Claude Code).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records.h"
#include "util/error.h"

namespace zur::sessions {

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
