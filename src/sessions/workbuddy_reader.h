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
#include "util/error.h"

namespace zur::sessions {

// <profile>/.workbuddy, looked up afresh each call. Fails with "home
// directory is unavailable" when the system gives no profile folder.
Result<std::filesystem::path> workbuddy_home();

// The transcripts below <profile>/.workbuddy/projects, newest file first, at
// most `limit` of them (0 still gives up to one). The file stem is the
// session id; where two files share one the newer wins. A missing projects
// folder gives an empty list; a file or line that cannot be read fails the
// whole listing. At most the last 300 messages are kept; the title comes from
// the first user message of all of them.
Result<std::vector<protocol::SessionRecord>> discover_workbuddy_sessions(std::size_t limit);

// What a user line says once the desktop assistant's wrapping is taken off:
// the trimmed text between the first "<user_query>" and the "</user_query>"
// after it, or the whole `text` when there is no such pair. `text` is trimmed.
std::string_view user_query_text(std::string_view text);

}  // namespace zur::sessions
