// The agent transcripts that Cursor keeps under ~/.cursor/projects turned
// into the "cursor" plugin's session records, newest first. A transcript
// names no workspace: it is decoded from the project folder's name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "sessions/session_listing.h"
#include "util/error.h"

namespace zur::sessions {

// The workspace that the project folder above `transcript` stands for: the
// nearest entry on the way up whose parent is named "projects", decoded as a
// dashed name ("empty-window" is "Cursor Empty Window"); "Cursor" when there
// is none or its name is not valid Unicode.
std::string cursor_workspace_of(const std::filesystem::path& transcript);

// Whether, were `line` a JSON document, the listing would take no message
// from it for its role (a tool's output, say), settled by a quick look rather
// than a parse; false where the look cannot settle it.
bool cursor_line_gives_no_message(std::string_view line);

// The sessions: every transcript, newest first, those below a "subagents"
// folder and those that hold no message left out. A missing projects folder
// gives an empty listing; a transcript that cannot be read fails the whole
// listing. Fails with "home directory is unavailable" when the system gives
// no profile folder.
Result<SessionListing> cursor_session_listing();

}  // namespace zur::sessions
