// The WorkBuddy session reader on a project transcript made from the input,
// in a private profile. Properties: at most the one session, whose records
// pass the session checks with at most 300 messages; reading twice gives the
// same; a line that the quick look passes over is of no message's type; the
// listing is the same with a space before every line, which leaves each
// line to the parser.
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "session_checks.h"
#include "sessions/workbuddy_reader.h"

using namespace zur;
namespace fs = std::filesystem;

namespace {

// The transcript's place in a private profile, which HOME names from the first input on.
const fs::path& transcript() {
  static const fs::path path = [] {
    const fs::path home = fuzz::private_profile("workbuddy");
    const fs::path folder = home / ".workbuddy" / "projects" / "home-user-proj";
    fs::create_directories(folder);
    return folder / "5b0e7c1d-fuzz.jsonl";
  }();
  return path;
}

bool gives_no_message(simdjson::dom::element line) { return fuzz::string_member(line["type"]) != "message"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::write_file(transcript(), input);
  fuzz::check_passed_over_lines(input, sessions::workbuddy_line_gives_no_message, gives_no_message);
  fuzz::check_fails_on_invalid_utf8(
      input, [] { return sessions::discover_sessions(sessions::workbuddy_session_listing(), 20); });
  fuzz::check_listing([] { return sessions::discover_sessions(sessions::workbuddy_session_listing(), 20); },
                      1, 300);
  fuzz::check_read_as_parsed(transcript(), input, [] {
    return sessions::discover_sessions(sessions::workbuddy_session_listing(), 20);
  });
  return 0;
}
