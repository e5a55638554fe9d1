// The Claude Code session reader on a project transcript made from the
// input, in a private profile, and the adapter's reply watch over it.
// Properties: the listing's records pass the session checks; the reply count
// never exceeds the number of lines; a reply text found after all replies
// counted is none; reading twice gives the same; a line that the quick look
// passes over gives no message when parsed; a line that the read takes
// without the parser gives what the parse gives.
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "session_checks.h"
#include "sessions/claude_code_reader.h"
#include "sessions/json_line.h"
#include "util/unicode.h"

using namespace zur;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionId = "7c2d4e10-fuzz";

// The transcript's place in a private profile, which HOME names from the first input on.
const fs::path& transcript() {
  static const fs::path path = [] {
    const fs::path home = fuzz::private_profile("claude");
    const fs::path folder = home / ".claude" / "projects" / "-home-user-proj";
    fs::create_directories(folder);
    return folder / (std::string(kSessionId) + ".jsonl");
  }();
  return path;
}

bool is_true(simdjson::dom::element line, std::string_view key) {
  bool value = false;
  return line[key].get_bool().get(value) == simdjson::SUCCESS && value;
}

// No role, a meta or sub-agent line, or no text.
bool gives_no_message(simdjson::dom::element line) {
  return !sessions::claude_message_role(line) || is_true(line, "isMeta") || is_true(line, "isSidechain") ||
         trim(sessions::claude_message_text(line)).empty();
}

// read_claude_line against the parse, line by line.
void check_lines_read_as_parsed(std::string_view input) {
  simdjson::dom::parser parser;
  sessions::ClaudeLineRoom room;
  while (!input.empty()) {
    std::string_view line = input.substr(0, input.find('\n'));
    input.remove_prefix(std::min(input.size(), line.size() + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The reader sees only lines that are UTF-8.
    if (!simdjson::validate_utf8(line.data(), line.size())) continue;
    sessions::ClaudeLineMessage message;
    const auto read = sessions::read_claude_line(line, room, message);
    if (read == sessions::ClaudeLineRead::LeftToParser) continue;
    simdjson::dom::element value;
    const bool parses = sessions::parse_json_line(parser, line, false).get(value) == simdjson::SUCCESS;
    if (read == sessions::ClaudeLineRead::NoMessage) {
      ZUR_FUZZ_CHECK(!parses || gives_no_message(value));
      continue;
    }
    ZUR_FUZZ_CHECK(parses && !gives_no_message(value) == !trim(message.text).empty());
    ZUR_FUZZ_CHECK(parses && sessions::claude_message_role(value) == message.role);
    ZUR_FUZZ_CHECK(parses && sessions::claude_message_text(value) == message.text);
    ZUR_FUZZ_CHECK(!is_true(value, "isMeta") && !is_true(value, "isSidechain"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::write_file(transcript(), input);
  fuzz::check_passed_over_lines(input, sessions::claude_line_gives_no_message, gives_no_message);
  check_lines_read_as_parsed(input);

  fuzz::check_fails_on_invalid_utf8(
      input, [] { return sessions::discover_sessions(sessions::claude_session_listing(), 20); });
  fuzz::check_listing([] { return sessions::discover_sessions(sessions::claude_session_listing(), 20); }, 1,
                      SIZE_MAX);

  const auto replies = sessions::count_claude_replies(kSessionId);
  if (replies) {
    std::size_t lines = 0;
    for (const char c : input) lines += c == '\n' ? 1 : 0;
    ZUR_FUZZ_CHECK(*replies <= lines + 1);
    const auto after_all = sessions::latest_claude_reply(kSessionId, *replies);
    ZUR_FUZZ_CHECK(after_all.has_value() && !after_all->reply.has_value());
    const auto latest = sessions::latest_claude_reply(kSessionId);
    if (latest && latest->reply) ZUR_FUZZ_CHECK(*replies > 0 && fuzz::is_utf8(*latest->reply));
    if (latest && latest->line_being_written) ZUR_FUZZ_CHECK(!input.empty() && !input.ends_with('\n'));
  }
  return 0;
}
