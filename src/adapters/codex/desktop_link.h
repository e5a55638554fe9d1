// Asking the desktop to show a conversation in the Codex application.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zur::adapters {

// "codex://threads/<id>" for an id that is, once trimmed, a non-empty run of
// ASCII letters, digits, "-" and "_"; nothing for any other id.
std::optional<std::string> codex_thread_link(std::string_view session_id);

// Opens codex_thread_link(session_id) with the application registered for it,
// without waiting; does nothing for an id that has no link, and ignores a
// failure to start the opener.
void open_codex_thread(const std::string& session_id);

}  // namespace zur::adapters
