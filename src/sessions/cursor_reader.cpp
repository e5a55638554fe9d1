// Reading Cursor agent transcripts into session records.
#include "sessions/cursor_reader.h"

#include <simdjson.h>

#include <string_view>
#include <utility>

#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "sessions/content_parts.h"
#include "sessions/folder_names.h"
#include "sessions/json_peek.h"
#include "sessions/session_files.h"
#include "sessions/session_messages.h"
#include "sessions/strict_json_line.h"
#include "sessions/transcript_listing.h"
#include "sessions/user_query.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionRecord;

std::optional<std::string_view> string_at(simdjson::simdjson_result<simdjson::dom::element> value) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// "role" when it is a string (whatever it says), else "/message/role".
std::optional<std::string_view> role_of(simdjson::dom::element line) {
  if (auto role = string_at(line["role"])) return role;
  return string_at(line["message"]["role"]);
}

// The first of the text keys that gives something, trimmed.
std::string_view raw_text_of(simdjson::dom::element line, TextRoom& scratch) {
  simdjson::dom::element content;
  if (line["message"]["content"].get(content) == simdjson::SUCCESS) {
    simdjson::dom::array parts;
    if (content.get_array().get(parts) == simdjson::SUCCESS) {
      nonblank_text_parts(parts, scratch.parts);
      const std::string_view joined = trim(join_lines(scratch.parts, scratch.joined));
      if (!joined.empty()) return joined;
    } else if (std::string_view text;
               content.get_string().get(text) == simdjson::SUCCESS && !is_blank(text)) {
      return trim(text);
    }
  }
  if (auto text = string_at(line["content"]); text && !trim(*text).empty()) return trim(*text);
  if (auto text = string_at(line["text"])) return trim(*text);
  return {};
}

struct Message {
  std::string_view role;
  std::string_view text;
};

std::optional<Message> read_message(simdjson::dom::element line, TextRoom& scratch) {
  const auto role = role_of(line);
  if (!role || (*role != "user" && *role != "assistant")) return std::nullopt;
  std::string_view text = raw_text_of(line, scratch);
  if (*role == "user") text = user_query_of(text);
  if (text.empty() || text == "[REDACTED]") return std::nullopt;
  return Message{.role = *role == "user" ? "user" : "assistant", .text = text};
}

}  // namespace

bool cursor_line_gives_no_message(std::string_view line) {
  // The role as Cursor writes it, first and plain, decides as the walk below
  // would: it ends its look at that very member.
  if (std::string_view rest = line; const auto role = take_plain_string(rest, R"({"role":")"))
    return *role != "user" && *role != "assistant";
  if (!line.starts_with('{')) return false;
  PeekWalk walk(line);
  Peek role{.kind = Peek::Kind::NotString, .value = {}};
  Peek message_role = role;
  bool seen_role = false;
  bool seen_message = false;
  walk.members([&](std::string_view key) {
    if (key == "role" && !std::exchange(seen_role, true)) {
      role = walk.string();
      // A string here decides whatever follows: tool output lines end the look at their first member.
      if (role.kind != Peek::Kind::NotString) walk.finish();
    }
    if (key == "message" && !std::exchange(seen_message, true) && walk.kind() == '{') {
      bool seen_inner = false;
      walk.members([&](std::string_view inner) {
        if (inner == "role" && !std::exchange(seen_inner, true)) message_role = walk.string();
      });
    }
  });
  const Peek& decisive = role.kind != Peek::Kind::NotString ? role : message_role;
  if (!walk.settled() || decisive.kind == Peek::Kind::Unknown) return false;
  return decisive.kind == Peek::Kind::NotString ||
         (decisive.value != "user" && decisive.value != "assistant");
}

namespace {

// A tool call: a whole line as Cursor writes it, the role first and then
// the message's content array, with nothing after the array's opening
// bracket that can hold a text. Only a part of type "text", or a "content"
// or "text" member beside the message, gives a line its text, and none is
// written without those letters: JSON spells a letter with an escape only as
// "\u". So a line that starts so and holds neither word nor "\u" after the
// prefix gives no message, were it a JSON document; the quick look would
// have had to walk all of it to find that.
bool is_textless_tool_call(std::string_view line) {
  constexpr std::string_view kPrefixes[] = {
      R"({"role":"assistant","message":{"content":[)",
      R"({"role":"user","message":{"content":[)",
  };
  for (const std::string_view prefix : kPrefixes) {
    if (!line.starts_with(prefix)) continue;
    const std::string_view rest = line.substr(prefix.size());
    return rest.find("text") == std::string_view::npos && rest.find("content") == std::string_view::npos &&
           rest.find("\\u") == std::string_view::npos;
  }
  return false;
}

bool below_subagents(const fs::path& path) {
  // A component is a piece of the path's text: most paths are settled
  // without splitting them into components.
  static const fs::path::string_type kSubagents = fs::path("subagents").native();
  if (path.native().find(kSubagents) == fs::path::string_type::npos) return false;
  for (const fs::path& component : path) {
    if (component == fs::path("subagents")) return true;
  }
  return false;
}

struct Scratch {
  simdjson::dom::parser parser;
  TextRoom text;
  std::string room;  // what a line read without the parser writes
};

enum class Quick { LeftToParser, NoMessage, Read };

// A line read without the parser where it is exactly as Cursor writes a
// message:
//   {"role":"…","message":{"content":[{"type":"…","text":"…"},…]}}
// Such a line is JSON, and what it holds is what the parser would find: no
// other key stands beside the parts, so the text is that of its parts. A
// line that starts with another role gives no message whatever follows, and
// nor does a tool call. The line's UTF-8 is the caller's to check.
Quick read_as_cursor_writes(std::string_view line, std::string& room, Message& message) {
  constexpr std::string_view kRole = R"({"role":")";
  std::string_view rest = line;
  const auto role = take_plain_string(rest, kRole);
  if (!role) return Quick::LeftToParser;
  if (*role != "user" && *role != "assistant") return Quick::NoMessage;
  StrictJsonLine strict(rest, room);
  if (!strict.take(R"(,"message":{"content":[)") ||
      !strict.text_parts([](std::string_view type) { return type == "text"; }, false) || !strict.take("}}") ||
      !strict.at_end())
    return is_textless_tool_call(line) ? Quick::NoMessage : Quick::LeftToParser;
  std::string_view text = trim(strict.written());
  if (*role == "user") text = user_query_of(text);
  if (text.empty() || text == "[REDACTED]") return Quick::NoMessage;
  message = Message{.role = *role == "user" ? "user" : "assistant", .text = text};
  return Quick::Read;
}

Result<std::optional<SessionRecord>> read_transcript(Scratch& scratch, const fs::path& path,
                                                     const std::string& session_id) {
  ZUR_ASSIGN_OR_RETURN(auto lines, SessionLineReader::open(path));
  // A long line is judged by its start alone: the tool call test needs the
  // whole line.
  lines.pass_over_long_lines(
      [](std::string_view start, std::size_t) { return cursor_line_gives_no_message(start); });
  lines.leave_utf8_to_parse();
  SessionMessages messages;
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(auto line, lines.next());
    if (!line) break;
    if (line->passed_over) continue;
    Message quick;
    switch (read_as_cursor_writes(line->text, scratch.room, quick)) {
      case Quick::NoMessage:
        ZUR_TRY(lines.check_utf8(*line));
        continue;
      case Quick::Read:
        ZUR_TRY(lines.check_utf8(*line));
        messages.add(session_id, line->index, quick.role, quick.text);
        continue;
      case Quick::LeftToParser:
        break;
    }
    if (cursor_line_gives_no_message(line->text)) {
      ZUR_TRY(lines.check_utf8(*line));
      continue;
    }
    simdjson::dom::element value;
    ZUR_ASSIGN_OR_RETURN(const bool parses, parse_line(lines, scratch.parser, *line, value));
    if (!parses) continue;
    const auto message = read_message(value, scratch.text);
    if (message) messages.add(session_id, line->index, message->role, message->text);
  }
  if (messages.empty()) return std::nullopt;

  SessionRecord record;
  record.external_session_id = session_id;
  record.tool = "cursor";
  record.workspace_path = cursor_workspace_of(path);
  record.project_name = project_name_of(record.workspace_path);
  record.status = "active";
  messages.move_into(record);
  return record;
}

}  // namespace

std::string cursor_workspace_of(const fs::path& transcript) {
  const auto folder = project_folder_of(transcript);
  const auto name = folder ? platform::unicode_path_text(folder->filename()) : std::nullopt;
  if (!name) return "Cursor";
  if (*name == "empty-window") return "Cursor Empty Window";
  return decode_dashed_folder_name(*name);
}

Result<SessionListing> cursor_session_listing() {
  const auto profile = platform::profile_folder();
  if (!profile) return fail("home directory is unavailable");
  ZUR_ASSIGN_OR_RETURN(auto files, newest_jsonl_files(*profile / ".cursor" / "projects"));
  SessionListing listing = listing_of<Scratch>(
      named_transcripts(std::move(files), below_subagents),
      [](Scratch& scratch, const Transcript& t) { return read_transcript(scratch, t.path, t.session_id); },
      false);
  // The texts come from checked lines, as the parser or the quick read
  // resolved their escapes (neither lets a lone surrogate through), and from
  // names that are valid Unicode.
  listing.texts_are_utf8 = true;
  return listing;
}

}  // namespace zur::sessions
