// The project transcripts that Claude Code keeps under ~/.claude/projects:
// turned into the "claude_code" plugin's session records, newest first, and
// read back by the adapter's reply watch.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"
#include "sessions/reply_look.h"
#include "sessions/session_listing.h"
#include "util/error.h"

namespace zur::sessions {

// <profile>/.claude/projects, looked up afresh each call. Fails with "home
// directory is unavailable" when the system gives no profile folder.
Result<std::filesystem::path> claude_projects_root();

// "user" or "assistant", or nothing. A top-level "type" that names another
// kind of line (a queued prompt, a system note, a copy of a model request)
// makes it no message whatever its "message" says. Otherwise the first of
// "/message/role", "role", "type" that is a string decides.
std::optional<std::string_view> claude_message_role(simdjson::dom::element line);

// The text of "/message/content" (its non-blank "text" parts joined with
// "\n", untrimmed, or the string itself, trimmed), else of a top-level
// "content" string, trimmed; empty when none gives any.
std::string claude_message_text(simdjson::dom::element line);

// Whether, were `line` a JSON document, the listing would take no message
// from it (by the role, the meta and sub-agent marks, or for want of any
// text), settled by a quick look rather than a parse; false where the look
// cannot settle it. Tool calls, their results and the model's thinking,
// nearly all the bytes of a transcript, are settled so.
bool claude_line_gives_no_message(std::string_view line);

// What read_claude_line keeps from line to line: the texts of a line's parts
// and the strings whose escapes it resolved.
struct ClaudeLineRoom {
  std::vector<std::string_view> parts;
  std::deque<std::string> unescaped;  // stays in place as it grows
  std::size_t used = 0;
  std::string joined;
};

enum class ClaudeLineRead : std::uint8_t {
  // The line is not in the plain shape that the read takes: parse it.
  LeftToParser,
  // The line gives no message (when it is JSON at all).
  NoMessage,
  // The line is JSON, and this is what the parser would find.
  Message,
};

// claude_message_role, the meta and sub-agent marks and claude_message_text
// of a line, as a parse would give them: `text` untrimmed, in the line or in
// `room`, valid until the room's next use.
struct ClaudeLineMessage {
  std::string_view role;
  std::string_view text;
};

// A line of a transcript read without the parser: first looked at as
// claude_line_gives_no_message does, then, where it may give a message,
// checked in full against the JSON grammar and read. Nearly every line that
// Claude Code writes is read so.
ClaudeLineRead read_claude_line(std::string_view line, ClaudeLineRoom& room, ClaudeLineMessage& message);

// The conversations: every transcript, newest first, sub-agent transcripts
// left out. A missing projects folder gives an empty listing; one that cannot
// be walked fails it before reading, and a transcript that cannot be opened
// or read (also a line that is not UTF-8) fails the whole listing.
Result<SessionListing> claude_session_listing();

// The newest "<session_id>.jsonl" below the projects root; the id is used as
// given. Nothing when there is none
// or the root is unavailable; a walk that stops early gives the best match
// found before it.
std::optional<std::filesystem::path> find_claude_transcript(std::string_view session_id);

// The assistant lines of the session's transcript (their text not looked
// at; meta and sub-agent lines left out); 0 when it has none. A last line
// still being written is none of them. Fails when the transcript cannot be
// opened or a line cannot be read (also one that is not UTF-8, but for a
// last line still being written).
Result<std::size_t> count_claude_replies(std::string_view session_id);

// The text of the last assistant line that has one, among the assistant
// lines after the first `after_replies` of them (as count_claude_replies
// counts them), so that a watch that took a count before sending a prompt
// never takes an earlier turn's answer for the new one. Nothing when there
// is no transcript or no such line. The look also tells whether the
// transcript ended in a line that Claude Code is still writing. Fails as
// count_claude_replies does.
Result<ReplyLook> latest_claude_reply(std::string_view session_id, std::size_t after_replies = 0);

}  // namespace zur::sessions
