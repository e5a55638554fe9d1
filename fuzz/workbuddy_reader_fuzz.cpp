// The WorkBuddy session reader on a project transcript made from the input,
// in a private profile. Properties: at most the one session, whose records
// pass the session checks with at most 300 messages; reading twice gives the
// same.
#include <stdlib.h>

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
    const fs::path home = fuzz::scratch_folder("workbuddy");
    ::setenv("HOME", home.c_str(), 1);
    const fs::path folder = home / ".workbuddy" / "projects" / "home-user-proj";
    fs::create_directories(folder);
    return folder / "5b0e7c1d-fuzz.jsonl";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file(transcript(), fuzz::as_text(data, size));
  const auto first = sessions::discover_workbuddy_sessions(20);
  const auto second = sessions::discover_workbuddy_sessions(20);
  ZUR_FUZZ_CHECK(first.has_value() == second.has_value());
  if (!first) {
    ZUR_FUZZ_CHECK(!first.error().message().empty());
    return 0;
  }
  ZUR_FUZZ_CHECK(first->size() <= 1 && first->size() == second->size());
  for (const protocol::SessionRecord& record : *first) fuzz::check_session_record(record, 300);
  ZUR_FUZZ_CHECK(protocol::session_records_to_json(*first) == protocol::session_records_to_json(*second));
  return 0;
}
