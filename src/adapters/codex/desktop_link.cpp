// The Codex desktop link of a conversation and its opening.
#include "adapters/codex/desktop_link.h"

#include <algorithm>

#include "platform/process.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

bool is_thread_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> codex_thread_link(std::string_view session_id) {
  const std::string_view id = trim(session_id);
  // The id ends up on a command line that the command interpreter reads, so
  // only characters that mean nothing to it are let through.
  if (id.empty() || !std::all_of(id.begin(), id.end(), is_thread_id_char)) return std::nullopt;
  return "codex://threads/" + std::string(id);
}

void open_codex_thread(const std::string& session_id) {
  if (auto link = codex_thread_link(session_id)) platform::open_link_detached(*link);
}

}  // namespace zur::adapters
