// Finding a WorkBuddy transcript and counting its assistant replies.
#include "adapters/workbuddy/workbuddy_transcript.h"

#include <simdjson.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "adapters/workbuddy/codebuddy_runtime.h"
#include "platform/filesystem.h"
#include "sessions/session_files.h"
#include "sessions/workbuddy_reader.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> search(const fs::path& folder, const fs::path& file_name,
                               std::vector<fs::path>& walking) {
  auto entries = platform::list_directory(folder);
  if (!entries) return std::nullopt;
  // Resolved so that a link leading back into the walk is recognised.
  auto resolved = platform::canonical(folder);
  if (resolved) {
    if (std::ranges::find(walking, *resolved) != walking.end()) return std::nullopt;
    walking.push_back(*resolved);
  }
  std::optional<fs::path> found;
  for (const auto& entry : *entries) {
    if (platform::is_directory(entry.path)) {
      found = search(entry.path, file_name, walking);
    } else if (entry.path.filename() == file_name) {
      found = entry.path;
    }
    if (found) break;
  }
  if (resolved) walking.pop_back();
  return found;
}

}  // namespace

std::optional<fs::path> find_jsonl_by_stem(const fs::path& folder, std::string_view stem) {
  // Stem and extension both equal exactly means the whole name does; an
  // empty stem never names a file (".jsonl" has no extension).
  if (stem.empty()) return std::nullopt;
  const fs::path file_name = platform::path_from_text(std::string(stem) + ".jsonl");
  if (file_name.has_parent_path()) return std::nullopt;  // a stem holding a separator names no file here
  std::vector<fs::path> walking;
  return search(folder, file_name, walking);
}

std::optional<fs::path> find_workbuddy_transcript(const std::string& session_id) {
  auto home = sessions::workbuddy_home();
  if (!home) return std::nullopt;
  const fs::path projects = *home / "projects";
  if (!platform::exists(projects)) return std::nullopt;
  return find_jsonl_by_stem(projects, session_id);
}

Result<TranscriptReply> read_workbuddy_transcript_reply(const fs::path& path) {
  simdjson::dom::parser parser;
  TranscriptReply reply;
  const auto visit = [&reply](simdjson::dom::element value, std::size_t) {
    if (sessions::string_or_empty(value["type"]) != "message" ||
        sessions::string_or_empty(value["role"]) != "assistant")
      return;
    if (auto text = workbuddy_message_text(value)) {
      reply.last_text = std::move(*text);
      ++reply.count;
    }
  };
  // The desktop assistant may be writing to the transcript as it is read.
  ZUR_ASSIGN_OR_RETURN(const auto read, sessions::read_growing_json_lines(path, parser, visit));
  reply.line_being_written = read.line_being_written;
  return reply;
}

}  // namespace zur::adapters
