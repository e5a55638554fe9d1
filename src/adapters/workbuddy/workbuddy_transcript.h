// A WorkBuddy conversation's transcript as the desktop agent path reads it:
// where it is and how many assistant replies it holds so far.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zur::adapters {

// The file named <session id>.jsonl anywhere below <profile>/.workbuddy/projects
// (the id untrimmed), or nothing.
std::optional<std::filesystem::path> find_workbuddy_transcript(const std::string& session_id);

// The first file below `folder`, depth first in listing order (links to
// folders followed, a link back into the walk passed over), whose extension is
// exactly "jsonl" and whose stem is exactly `stem`. A folder that cannot be
// listed holds none; unreadable entries are skipped.
std::optional<std::filesystem::path> find_jsonl_by_stem(const std::filesystem::path& folder,
                                                        std::string_view stem);

struct TranscriptReply {
  std::string last_text;  // of the last assistant message with text, as stored
  std::size_t count = 0;  // assistant messages with text
  // The transcript ended in a line that WorkBuddy is still writing
  // (sessions::is_line_being_written): the two above come from the lines
  // before it, and a watch takes no reply from this read.
  bool line_being_written = false;
};

// Fails when the file cannot be opened, a line cannot be read or is not UTF-8
// (but for a last line still being written); lines that are not JSON are
// skipped.
Result<TranscriptReply> read_workbuddy_transcript_reply(const std::filesystem::path& path);

}  // namespace zur::adapters
