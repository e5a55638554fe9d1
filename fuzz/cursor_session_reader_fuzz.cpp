// The Cursor session reader on a transcript made from the input, placed in a
// project folder of a private profile. Properties: the listing holds at most
// the one session, with an id, a workspace decoded from the folder name,
// roles "user" or "assistant" and UTF-8 texts; reading twice gives the same.
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "sessions/cursor_reader.h"

using namespace zur;
namespace fs = std::filesystem;

namespace {

bool utf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

const fs::path& transcript() {
  static const fs::path path = [] {
    const fs::path home = fs::temp_directory_path() / ("zur-fuzz-cursor-" + std::to_string(::getpid()));
    const fs::path folder = home / ".cursor" / "projects" / "home-user-proj" / "agent-transcripts";
    fs::create_directories(folder);
    ::setenv("HOME", home.c_str(), 1);
    return folder / "3f1c2a9e-fuzz.jsonl";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(transcript(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto first = sessions::discover_cursor_sessions(20);
  const auto second = sessions::discover_cursor_sessions(20);
  ZUR_FUZZ_CHECK(first.has_value() == second.has_value());
  if (!first) {
    ZUR_FUZZ_CHECK(!first.error().message().empty());
    return 0;
  }
  ZUR_FUZZ_CHECK(first->size() <= 1 && first->size() == second->size());
  for (const protocol::SessionRecord& record : *first) {
    ZUR_FUZZ_CHECK(!record.external_session_id.empty() && !record.workspace_path.empty());
    ZUR_FUZZ_CHECK(utf8(record.title) && utf8(record.project_name) && utf8(record.workspace_path));
    for (const protocol::SessionMessage& message : record.messages) {
      ZUR_FUZZ_CHECK(message.role == "user" || message.role == "assistant");
      ZUR_FUZZ_CHECK(utf8(message.content) && utf8(message.id));
    }
  }
  ZUR_FUZZ_CHECK(protocol::session_records_to_json(*first) == protocol::session_records_to_json(*second));
  return 0;
}
