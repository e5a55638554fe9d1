// The Cursor session reader on a transcript made from the input, placed in a
// project folder of a private profile. Properties: the listing holds at most
// the one session, with an id, a workspace decoded from the folder name,
// roles "user" or "assistant" and UTF-8 texts; reading twice gives the same.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "session_checks.h"
#include "sessions/cursor_reader.h"

using namespace zur;
namespace fs = std::filesystem;

namespace {

// The transcript's place in a private profile, which HOME names from the first input on.
const fs::path& transcript() {
  static const fs::path path = [] {
    const fs::path home = fuzz::scratch_folder("cursor");
    const fs::path folder = home / ".cursor" / "projects" / "home-user-proj" / "agent-transcripts";
    fs::create_directories(folder);
    ::setenv("HOME", home.c_str(), 1);
    return folder / "3f1c2a9e-fuzz.jsonl";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file(transcript(), fuzz::as_text(data, size));
  const auto first = sessions::discover_cursor_sessions(20);
  const auto second = sessions::discover_cursor_sessions(20);
  ZUR_FUZZ_CHECK(first.has_value() == second.has_value());
  if (!first) {
    ZUR_FUZZ_CHECK(!first.error().message().empty());
    return 0;
  }
  ZUR_FUZZ_CHECK(first->size() <= 1 && first->size() == second->size());
  for (const protocol::SessionRecord& record : *first) fuzz::check_session_record(record, SIZE_MAX);
  ZUR_FUZZ_CHECK(protocol::session_records_to_json(*first) == protocol::session_records_to_json(*second));
  return 0;
}
