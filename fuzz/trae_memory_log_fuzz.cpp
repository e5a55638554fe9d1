// The Trae family's session-memory log, made from the input, in a project
// folder of a private profile. Properties: the line count is the number of
// lines in the file; the latest outcome, when there is one, is trimmed UTF-8;
// the listing's records pass the session checks; reading twice gives the
// same; the reader's own pass over a line gives what the parser gives.
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "session_checks.h"
#include "sessions/json_line.h"
#include "sessions/session_files.h"
#include "sessions/trae_reader.h"
#include "util/unicode.h"

using namespace zur;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionId = "fz";

// The log's place in a private profile, which HOME and XDG_CONFIG_HOME name
// from the first input on.
const fs::path& memory_log() {
  static const fs::path path = [] {
    fuzz::private_profile("trae");
    const fs::path folder = sessions::trae_memory_root(sessions::kTrae) / "c-Users-me-app" / "s";
    fs::create_directories(folder);
    return folder / ("session_memory_" + std::string(kSessionId) + ".jsonl");
  }();
  return path;
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    ++lines;
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return lines;
}

// Every line, read by the reader's pass and by the parser alone, with the
// bytes after it looking like the end of a string: a line that is not UTF-8
// is no JSON to either.
void check_turns(std::string_view input) {
  static simdjson::dom::parser reader_parser;
  static simdjson::dom::parser parser;
  sessions::TraeTurnTexts texts;
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    std::string_view line = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string buffer(line);
    const bool utf8 = fuzz::is_utf8(buffer);
    buffer.append(simdjson::SIMDJSON_PADDING, '"');
    const bool taken =
        sessions::read_trae_turn(std::string_view(buffer).substr(0, line.size()), reader_parser, texts);
    if (!utf8) {
      ZUR_FUZZ_CHECK(!taken);
      continue;
    }
    simdjson::dom::element value;
    const bool parses = sessions::parse_json_line(parser, line, false).get(value) == simdjson::SUCCESS;
    ZUR_FUZZ_CHECK(taken == parses);
    if (!parses) continue;
    ZUR_FUZZ_CHECK(texts.intent == sessions::string_or_empty(value["intent"]));
    ZUR_FUZZ_CHECK(texts.outcome == sessions::string_or_empty(value["outcome"]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::write_file(memory_log(), input);
  check_turns(input);

  const auto lines = sessions::trae_count_memory_lines(sessions::kTrae, kSessionId);
  ZUR_FUZZ_CHECK(lines.has_value() && *lines == line_count(input));

  const auto outcome = sessions::latest_trae_outcome(sessions::kTrae, kSessionId);
  if (outcome && outcome->reply) {
    ZUR_FUZZ_CHECK(trim(*outcome->reply) == *outcome->reply);
    ZUR_FUZZ_CHECK(fuzz::is_utf8(*outcome->reply));
  }
  // Only a last line without its "\n" can be one still being written.
  if (outcome && outcome->line_being_written) ZUR_FUZZ_CHECK(!input.empty() && !input.ends_with('\n'));

  fuzz::check_fails_on_invalid_utf8(
      input, [] { return sessions::discover_sessions(sessions::trae_session_listing(sessions::kTrae), 20); });
  fuzz::check_listing(
      [] { return sessions::discover_sessions(sessions::trae_session_listing(sessions::kTrae), 20); }, 20,
      SIZE_MAX);
  return 0;
}
