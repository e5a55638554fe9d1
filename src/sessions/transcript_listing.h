// The transcripts of the agents that keep one file per session, named after
// the session (Cursor, Claude Code, WorkBuddy), as the items of a listing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zur::sessions {

struct Transcript {
  std::filesystem::path path;
  std::string session_id;  // the file stem
};

// The transcripts worth reading, in the order given, each with its file stem
// as the session id; a file is passed over when `skip` holds for it or when
// its stem is empty or not valid Unicode.
std::vector<Transcript> named_transcripts(std::vector<std::filesystem::path> files,
                                          const std::function<bool(const std::filesystem::path&)>& skip);

}  // namespace zur::sessions
