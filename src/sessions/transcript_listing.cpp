#include "sessions/transcript_listing.h"

#include <utility>

#include "platform/filesystem.h"
#include "sessions/session_files.h"
#include "util/unicode.h"

namespace zur::sessions {

namespace fs = std::filesystem;

std::optional<fs::path> project_folder_name(const fs::path& transcript) {
  for (fs::path entry = transcript; entry.has_relative_path(); entry = entry.parent_path()) {
    if (entry.parent_path().filename() == "projects") return entry.filename();
  }
  return std::nullopt;
}

void KeptMessages::add(std::string id, std::string_view role, std::string_view text) {
  // The title comes from the first user message even when the cut drops it.
  if (!title_ && role == "user") title_ = std::string(take_scalar_values(text, kSessionTitleLength));
  messages_.push_back({.id = std::move(id), .role = std::string(role), .content = std::string(text)});
  // Dropping the oldest in batches keeps the cost per message constant.
  if (messages_.size() >= 2 * kMaxSessionMessages)
    messages_.erase(messages_.begin(), messages_.end() - static_cast<std::ptrdiff_t>(kMaxSessionMessages));
}

std::vector<protocol::SessionMessage> KeptMessages::take_messages() {
  if (messages_.size() > kMaxSessionMessages)
    messages_.erase(messages_.begin(), messages_.end() - static_cast<std::ptrdiff_t>(kMaxSessionMessages));
  return std::move(messages_);
}

std::string KeptMessages::title_or(std::string_view untitled) const {
  return title_ ? *title_ : std::string(untitled);
}

Result<std::vector<protocol::SessionRecord>> read_transcripts(
    const std::vector<fs::path>& transcripts, std::size_t limit,
    const std::function<bool(const fs::path&)>& skip, const ReadTranscript& read) {
  std::vector<protocol::SessionRecord> sessions;
  for (const fs::path& path : transcripts) {
    if (skip(path)) continue;
    const auto session_id = platform::unicode_path_text(path.stem());
    if (!session_id || session_id->empty()) continue;
    auto record = read(path, *session_id);
    if (!record) return fail(std::move(record.error()));
    if (!*record) continue;
    sessions.push_back(std::move(**record));
    if (sessions.size() >= limit) break;
  }
  return sessions;
}

}  // namespace zur::sessions
