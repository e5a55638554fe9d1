// The Codex session reader on a session file made from the input: with the
// first byte odd a valid "session_meta" header line comes first, so most
// inputs reach the message lines. Properties: a record has a session id, a
// workspace, at most 300 messages, roles "user" or "assistant" and UTF-8
// texts throughout; a file that is read twice gives the same record; and
// the same file with a space before every line, which only the parser reads,
// gives the same outcome, so the quick read of lines in Codex's own layout
// agrees with the parser on whatever it takes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "session_checks.h"
#include "sessions/codex_reader.h"

using namespace zur;
namespace fs = std::filesystem;

namespace {

const fs::path& session_file() {
  static const fs::path path = fuzz::scratch_folder("codex") / "rollout-2026-01-01T00-00-00-fuzz.jsonl";
  return path;
}

const fs::path& spaced_file() {
  static const fs::path path = fuzz::scratch_folder("codex") / "rollout-2026-01-01T00-00-00-spaced.jsonl";
  return path;
}

// Every line of `file` after a space: JSON all the same where it was, but
// in no layout the reader takes without the parser.
std::string spaced(std::string_view file) {
  std::string out;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    out += ' ';
    out += file.substr(0, end);
    if (end == std::string_view::npos) break;
    out += '\n';
    file.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string file;
  if ((data[0] & 1) != 0)
    file = R"({"type":"session_meta","payload":{"id":"fuzz","cwd":"/w"}})"
           "\n";
  file += fuzz::as_text(data + 1, size - 1);
  fuzz::write_file(session_file(), file);
  const auto first = sessions::read_codex_session(session_file());
  const auto second = sessions::read_codex_session(session_file());
  fuzz::write_file(spaced_file(), spaced(file));
  const auto by_parser = sessions::read_codex_session(spaced_file());
  ZUR_FUZZ_CHECK(first.has_value() == second.has_value());
  ZUR_FUZZ_CHECK(first.has_value() == by_parser.has_value());
  if (!first) {
    ZUR_FUZZ_CHECK(!first.error().message().empty());
    ZUR_FUZZ_CHECK(first.error().message() == by_parser.error().message());
    return 0;
  }
  ZUR_FUZZ_CHECK(first->has_value() == by_parser->has_value());
  if (*first) {
    ZUR_FUZZ_CHECK(protocol::session_record_to_json(**first) ==
                   protocol::session_record_to_json(**by_parser));
  }
  ZUR_FUZZ_CHECK(first->has_value() == second->has_value());
  if (!*first) return 0;
  const protocol::SessionRecord& record = **first;
  fuzz::check_session_record(record, 300);
  ZUR_FUZZ_CHECK(protocol::session_record_to_json(record) == protocol::session_record_to_json(**second));
  return 0;
}
