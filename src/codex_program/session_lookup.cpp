// Finding one Codex conversation by id, walking the session files in collection order.
#include "codex_program/session_lookup.h"

#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "sessions/codex_reader.h"
#include "sessions/session_files.h"
#include "util/unicode.h"

namespace zur::codex_program {

namespace fs = std::filesystem;

Result<std::optional<protocol::SessionRecord>> find_codex_session_by_id(std::string_view id) {
  const std::string_view wanted = trim(id);
  // A blank id such as "  " returns before the profile folder is looked up.
  if (wanted.empty()) return std::nullopt;

  ZUR_ASSIGN_OR_RETURN(auto root_found, sessions::codex_sessions_root());
  const fs::path& root = root_found;
  // A sessions folder that does not exist yet means no conversations, not an error.
  if (!platform::exists(root)) return std::nullopt;

  std::vector<fs::path> files;
  ZUR_TRY(sessions::collect_jsonl_files(root, files));
  // Files keep their collection order, so with duplicate ids the first file collected wins.
  return sessions::find_codex_session_in(files, [wanted](const protocol::SessionRecord& record) {
    return record.external_session_id == wanted;
  });
}

}  // namespace zur::codex_program
