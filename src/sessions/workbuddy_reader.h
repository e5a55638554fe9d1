// The project transcripts that the WorkBuddy desktop assistant keeps under
// ~/.workbuddy/projects turned into the "workbuddy" plugin's session records,
// newest first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "sessions/session_listing.h"
#include "util/error.h"

namespace zur::sessions {

// <profile>/.workbuddy, looked up afresh each call. Fails with "home
// directory is unavailable" when the system gives no profile folder.
Result<std::filesystem::path> workbuddy_home();

// Whether, were `line` a JSON document, the listing would take no message
// from it for its "type" (a function call or its output), settled by a quick
// look rather than a parse; false where the look cannot settle it.
bool workbuddy_line_gives_no_message(std::string_view line);

// The transcripts below <profile>/.workbuddy/projects, newest file first.
// The file stem is the session id; where two files share one the newer wins.
// A missing projects folder gives an empty listing; a file or line that
// cannot be read fails the whole listing. At most the last 300 messages are
// kept; the title comes from the first user message of all of them.
Result<SessionListing> workbuddy_session_listing();

}  // namespace zur::sessions
