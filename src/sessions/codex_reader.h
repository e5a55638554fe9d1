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

// The listing below: every session log, newest file first, the first of
// each session id standing. Fails when the folder cannot be walked.
Result<SessionListing> codex_session_listing();

// The sessions, newest file first, at most `limit` of them (0 still gives up
// to one). Where files share a session id the newest one wins. A missing
// sessions folder gives an empty list; any file that fails to read fails the
// whole listing. Files past the one that completes the limit never change
// the result (they may be read ahead, but their outcome is dropped).
Result<std::vector<protocol::SessionRecord>> discover_codex_sessions(std::size_t limit);

// The same listing handed to `sink` record by record, in the same order,
// each already written as reply JSON, so that the caller need not hold them
// all. The files are read by a few threads at once; the outcome is that of
// reading them one after another: the newest failing file decides the
// error, and files past the one that completes the limit never change it.
// On an error the records handed over so far belong to a failed listing.
Result<void> each_codex_session_text(std::size_t limit, const protocol::SessionTextSink& sink);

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
