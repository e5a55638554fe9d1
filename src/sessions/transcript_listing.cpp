// The stem rule of the one-file-per-session agents, written once.
#include "sessions/transcript_listing.h"

#include <utility>

#include "platform/filesystem.h"

namespace zur::sessions {

namespace fs = std::filesystem;

// Takes `files` by value so each kept path can be moved into its transcript instead of copied; the
// reserve fits the case where nothing is skipped, and the order of `files` is kept.
std::vector<Transcript> named_transcripts(std::vector<fs::path> files,
                                          const std::function<bool(const fs::path&)>& skip) {
  std::vector<Transcript> transcripts;
  transcripts.reserve(files.size());
  for (fs::path& path : files) {
    if (skip(path)) continue;
    auto session_id = platform::unicode_path_text(path.stem());
    // A stem that is not valid Unicode yields no text and an empty stem yields no usable id, so
    // either file is dropped rather than listed under a blank session.
    if (!session_id || session_id->empty()) continue;
    transcripts.push_back({.path = std::move(path), .session_id = std::move(*session_id)});
  }
  return transcripts;
}

}  // namespace zur::sessions
