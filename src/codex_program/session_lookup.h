// Looks one Codex conversation up by its id, for "sessions/get".
#pragma once

#include <optional>
#include <string_view>

#include "protocol/records.h"
#include "util/error.h"

namespace zur::codex_program {

// The id is trimmed first; an empty id finds nothing without reading a file.
// The session logs are read in the order they are collected (not by age)
// and the first record whose id equals the trimmed id wins. A missing
// sessions folder finds nothing; a profile folder that cannot be found, a
// folder that cannot be listed or a log that cannot be read fails.
Result<std::optional<protocol::SessionRecord>> find_codex_session_by_id(std::string_view id);

}  // namespace zur::codex_program
