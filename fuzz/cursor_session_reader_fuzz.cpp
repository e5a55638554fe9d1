// The Cursor session reader on a transcript made from the input, placed in a
// project folder of a private profile. Properties: the listing holds at most
// the one session, with an id, a workspace decoded from the folder name,
// roles "user" or "assistant" and UTF-8 texts; reading twice gives the same;
// a line that the quick look passes over has no role of a message; the
// listing is the same with a space before every line, which leaves each
// line to the parser.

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
    const fs::path home = fuzz::private_profile("cursor");
    const fs::path folder = home / ".cursor" / "projects" / "home-user-proj" / "agent-transcripts";
    fs::create_directories(folder);
    return folder / "3f1c2a9e-fuzz.jsonl";
  }();
  return path;
}

// "role" when it is a string, else "/message/role", is neither "user" nor "assistant".
bool gives_no_message(simdjson::dom::element line) {
  auto role = fuzz::string_member(line["role"]);
  if (!role) role = fuzz::string_member(line["message"]["role"]);
  return role != "user" && role != "assistant";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::write_file(transcript(), input);
  fuzz::check_passed_over_lines(input, sessions::cursor_line_gives_no_message, gives_no_message);
  fuzz::check_fails_on_invalid_utf8(
      input, [] { return sessions::discover_sessions(sessions::cursor_session_listing(), 20); });
  fuzz::check_listing([] { return sessions::discover_sessions(sessions::cursor_session_listing(), 20); }, 1,
                      SIZE_MAX);
  fuzz::check_read_as_parsed(transcript(), input, [] {
    return sessions::discover_sessions(sessions::cursor_session_listing(), 20);
  });
  return 0;
}
