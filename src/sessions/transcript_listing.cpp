#include "sessions/transcript_listing.h"

#include <utility>

#include "platform/filesystem.h"

namespace zur::sessions {

namespace fs = std::filesystem;

Result<std::vector<protocol::SessionRecord>> read_transcripts(
    const std::vector<fs::path>& transcripts, std::size_t limit,
    const std::function<bool(const fs::path&)>& skip, const ReadTranscript& read) {
  std::vector<protocol::SessionRecord> sessions;
  for (const fs::path& path : transcripts) {
    if (skip(path)) continue;
    const auto session_id = platform::unicode_path_text(path.stem());
    if (!session_id || session_id->empty()) continue;
    ZUR_ASSIGN_OR_RETURN(auto record, read(path, *session_id));
    if (!record) continue;
    sessions.push_back(std::move(*record));
    if (sessions.size() >= limit) break;
  }
  return sessions;
}

}  // namespace zur::sessions
