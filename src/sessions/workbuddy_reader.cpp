// Reading WorkBuddy transcripts into session records.
#include "sessions/workbuddy_reader.h"

#include <simdjson.h>

#include <optional>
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

struct Message {
  std::string_view role;
  std::string_view text;
};

// The message worth keeping, from a message line's role and the join of its
// chosen parts.
std::optional<Message> kept_message(std::string_view role, std::string_view joined) {
  if (role != "user" && role != "assistant") return std::nullopt;
  std::string_view text = trim(joined);
  if (role == "user") text = user_query_of(text);
  if (text.empty()) return std::nullopt;
  // Reminders the assistant injects as user lines, with no question in them.
  if (role == "user" && text.find("<system-reminder") != std::string_view::npos &&
      text.find("<user_query>") == std::string_view::npos)
    return std::nullopt;
  return Message{.role = role == "user" ? "user" : "assistant", .text = text};
}

// The message a line holds, when it holds one worth keeping; its text lives
// in the parser's document or in `scratch`.
std::optional<Message> read_message(simdjson::dom::element line, TextRoom& scratch) {
  if (string_or_empty(line["type"]) != "message") return std::nullopt;
  const std::string_view role = string_or_empty(line["role"]);
  if (role != "user" && role != "assistant") return std::nullopt;
  simdjson::dom::array content;
  std::string_view joined;
  if (line["content"].get_array().get(content) == simdjson::SUCCESS) {
    typed_text_parts(content, scratch.parts);
    joined = join_lines(scratch.parts, scratch.joined);
  }
  return kept_message(role, joined);
}

// The type of a line as WorkBuddy writes it, {"id":"...","type":"...", when
// neither string holds an escape: "type" is then the first of its name, and
// the walk below would find the same after stepping over the id.
std::optional<std::string_view> written_type(std::string_view line) {
  if (!take_plain_string(line, R"({"id":")")) return std::nullopt;
  return take_plain_string(line, R"(,"type":")");
}

}  // namespace

bool workbuddy_line_gives_no_message(std::string_view line) {
  if (const auto type = written_type(line)) return *type != "message";
  if (!line.starts_with('{')) return false;
  PeekWalk walk(line);
  Peek type{.kind = Peek::Kind::NotString, .value = {}};
  walk.members([&](std::string_view key) {
    if (key != "type") return;
    // The first "type" decides whatever follows.
    type = walk.string();
    walk.finish();
  });
  if (!walk.settled() || type.kind == Peek::Kind::Unknown) return false;
  return type.kind == Peek::Kind::NotString || type.value != "message";
}

namespace {

// The workspace encoded in the name of the project folder that holds the
// transcript.
std::string workspace_from_folder(const fs::path& transcript) {
  const auto folder = project_folder_of(transcript);
  const auto name = folder ? platform::unicode_path_text(folder->filename()) : std::nullopt;
  return name ? decode_dashed_folder_name(*name) : "WorkBuddy";
}

struct Scratch {
  simdjson::dom::parser parser;
  TextRoom text;
  std::string room;  // what a line read without the parser writes
};

enum class Quick { LeftToParser, NoMessage, Read };

// A message line read without the parser where it is exactly as WorkBuddy
// writes it:
//   {"id":"…","type":"message","role":"…","content":[{"type":"…","text":"…"},…]
//    ,"key":value…}
// each later value a string, an integer, true, false or null. Such a line is
// JSON, its keys are met first where they stand, and what it holds is what
// the parser would find. `cwd`, when asked for, is set from the first "cwd"
// after the content when that is a string (it views `room`). The line's
// UTF-8 is the caller's to check.
Quick read_as_workbuddy_writes(std::string_view line, std::string& room, std::optional<Message>& message,
                               std::optional<std::string_view>* cwd) {
  StrictJsonLine strict(line, room);
  std::string_view role;
  if (!strict.take(R"({"id":")") || !strict.skip_string() || !strict.take(R"(,"type":"message","role":")") ||
      !strict.plain_string(role) || !strict.take(R"(,"content":[)") ||
      !strict.text_parts(
          [](std::string_view type) {
            return type == "text" || type == "output_text" || type == "input_text";
          },
          true))
    return Quick::LeftToParser;
  const std::size_t joined = strict.written().size();
  bool seen_cwd = false;
  while (strict.take(R"(,")")) {
    std::string_view key;
    if (!strict.plain_string(key) || !strict.take(":")) return Quick::LeftToParser;
    if (cwd == nullptr || key != "cwd" || std::exchange(seen_cwd, true)) {
      if (!strict.skip_flat_value()) return Quick::LeftToParser;
    } else if (strict.take("\"")) {
      const std::size_t start = strict.written().size();
      if (!strict.string()) return Quick::LeftToParser;
      *cwd = strict.written(start);
    } else if (!strict.skip_flat_value()) {
      return Quick::LeftToParser;
    }
  }
  if (!strict.take("}") || !strict.at_end()) return Quick::LeftToParser;
  message = kept_message(role, strict.written().substr(0, joined));
  return message ? Quick::Read : Quick::NoMessage;
}

Result<std::optional<SessionRecord>> read_transcript(Scratch& scratch, const fs::path& path,
                                                     const std::string& session_id) {
  ZUR_ASSIGN_OR_RETURN(auto lines, SessionLineReader::open(path));
  std::optional<std::string> workspace;
  // Until the workspace is found every line is looked at for it.
  const auto unwanted = [&workspace](std::string_view start, std::size_t) {
    return workspace && workbuddy_line_gives_no_message(start);
  };
  lines.pass_over_long_lines(unwanted);
  lines.leave_utf8_to_parse();
  SessionMessages messages;
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(auto line, lines.next());
    if (!line) break;
    if (line->passed_over) continue;
    if (unwanted(line->text, line->index)) {
      ZUR_TRY(lines.check_utf8(*line));
      continue;
    }
    std::optional<Message> quick;
    std::optional<std::string_view> cwd;
    switch (read_as_workbuddy_writes(line->text, scratch.room, quick, workspace ? nullptr : &cwd)) {
      case Quick::NoMessage:
      case Quick::Read:
        ZUR_TRY(lines.check_utf8(*line));
        if (cwd && !cwd->empty()) workspace = std::string(*cwd);
        if (quick) messages.add(session_id, line->index, quick->role, quick->text);
        continue;
      case Quick::LeftToParser:
        break;
    }
    simdjson::dom::element value;
    ZUR_ASSIGN_OR_RETURN(const bool parses, parse_line(lines, scratch.parser, *line, value));
    if (!parses) continue;
    if (!workspace) {
      if (const auto cwd = string_or_empty(value["cwd"]); !cwd.empty()) workspace = std::string(cwd);
    }
    const auto message = read_message(value, scratch.text);
    if (message) messages.add(session_id, (line)->index, message->role, message->text);
  }
  if (messages.empty()) return std::nullopt;

  SessionRecord record;
  record.external_session_id = session_id;
  record.tool = "workbuddy";
  record.workspace_path = workspace ? std::move(*workspace) : workspace_from_folder(path);
  record.project_name = project_name_of(record.workspace_path);
  record.status = "active";
  messages.move_into(record);
  return record;
}

}  // namespace

Result<fs::path> workbuddy_home() {
  const auto profile = platform::profile_folder();
  if (!profile) return fail("home directory is unavailable");
  return *profile / ".workbuddy";
}

Result<SessionListing> workbuddy_session_listing() {
  ZUR_ASSIGN_OR_RETURN(auto home, workbuddy_home());
  ZUR_ASSIGN_OR_RETURN(auto files, newest_jsonl_files(home / "projects"));
  // The newest file of a session id is met first and wins.
  SessionListing listing = listing_of<Scratch>(
      named_transcripts(std::move(files), [](const fs::path&) { return false; }),
      [](Scratch& scratch, const Transcript& t) { return read_transcript(scratch, t.path, t.session_id); },
      true);
  // The texts and the workspace come from checked lines, as the parser or
  // the quick read resolved their escapes (neither lets a lone surrogate
  // through), and from names that are valid Unicode.
  listing.texts_are_utf8 = true;
  return listing;
}

}  // namespace zur::sessions
