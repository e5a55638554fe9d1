// The Codex session reader on a session file made from the input: with the
// first byte odd a valid "session_meta" header line comes first, so most
// inputs reach the message lines. Properties: a record has a session id, a
// workspace, at most 300 messages, roles "user" or "assistant" and UTF-8
// texts throughout; a file that is read twice gives the same record.
#include <simdjson.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "sessions/codex_reader.h"

using namespace zur;
namespace fs = std::filesystem;

namespace {

bool utf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

const fs::path& session_file() {
  static const fs::path path = [] {
    const fs::path dir = fs::temp_directory_path() / ("zur-fuzz-codex-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / "rollout-2026-01-01T00-00-00-fuzz.jsonl";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  {
    std::ofstream out(session_file(), std::ios::binary | std::ios::trunc);
    if ((data[0] & 1) != 0) out << R"({"type":"session_meta","payload":{"id":"fuzz","cwd":"/w"}})" << '\n';
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const auto first = sessions::read_codex_session(session_file());
  const auto second = sessions::read_codex_session(session_file());
  ZUR_FUZZ_CHECK(first.has_value() == second.has_value());
  if (!first) {
    ZUR_FUZZ_CHECK(!first.error().message().empty());
    return 0;
  }
  ZUR_FUZZ_CHECK(first->has_value() == second->has_value());
  if (!*first) return 0;
  const protocol::SessionRecord& record = **first;
  ZUR_FUZZ_CHECK(!record.external_session_id.empty() && !record.workspace_path.empty());
  ZUR_FUZZ_CHECK(record.messages.size() <= 300);
  for (const std::string* text : {&record.external_session_id, &record.workspace_path, &record.title,
                                  &record.project_name, &record.status, &record.tool}) {
    ZUR_FUZZ_CHECK(utf8(*text));
  }
  for (const protocol::SessionMessage& message : record.messages) {
    ZUR_FUZZ_CHECK(message.role == "user" || message.role == "assistant");
    ZUR_FUZZ_CHECK(utf8(message.content) && utf8(message.id));
  }
  ZUR_FUZZ_CHECK(protocol::session_record_to_json(record) == protocol::session_record_to_json(**second));
  return 0;
}
