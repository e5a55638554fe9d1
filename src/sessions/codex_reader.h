// The Codex session logs under ~/.codex/sessions turned into the "codex"
// plugin's session records, newest first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "sessions/folder_names.h"
#include "sessions/session_listing.h"
#include "util/error.h"

namespace zur::sessions {

// <profile>/.codex/sessions, looked up afresh each call. Fails with "home
// directory is unavailable" when the system gives no profile folder.
Result<std::filesystem::path> codex_sessions_root();

// One session log. Nothing when it belongs to a sub-agent, its first line is
// no "session_meta" header with a session id, or the header's "cwd" is empty.
// Fails when the file cannot be opened or a line cannot be read (also a line
// that is not UTF-8). At most the last 300 messages are kept; the title comes
// from the first user message of all of them.
Result<std::optional<protocol::SessionRecord>> read_codex_session(const std::filesystem::path& path);

// The sessions: every session log, newest file first; where files share a
// session id the newest one wins. A missing sessions folder gives an empty
// listing; one that cannot be walked fails it before reading, and any file
// that fails to read fails the whole listing.
Result<SessionListing> codex_session_listing();

// Reads `files` in the order given (a few threads at once, with the outcome
// of one after another) and yields the first record for which `wanted` holds;
// nothing when none does. A file that fails before that one fails the search.
Result<std::optional<protocol::SessionRecord>> find_codex_session_in(
    const std::vector<std::filesystem::path>& files,
    const std::function<bool(const protocol::SessionRecord&)>& wanted);

// Context that Codex adds to the conversation as if the user had said it.
// `text` is the trimmed message text.
bool is_injected_user_message(std::string_view role, std::string_view text);

}  // namespace zur::sessions
