// Reading Claude Code transcripts into session records, and the reply reads.
#include "sessions/claude_code_reader.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "sessions/content_parts.h"
#include "sessions/folder_names.h"
#include "sessions/json_peek.h"
#include "sessions/session_files.h"
#include "sessions/session_messages.h"
#include "sessions/transcript_listing.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionRecord;

constexpr std::string_view kFallbackName = "Claude Code";
// Claude Code writes the transcript of each sub-agent it runs into a folder of
// this name beside the conversation's own; those cannot be resumed.
constexpr std::string_view kSubagentFolder = "subagents";

bool is_true(simdjson::dom::element line, std::string_view key) {
  bool value = false;
  return line[key].get_bool().get(value) == simdjson::SUCCESS && value;
}

// The role of a line that is a message of the conversation: not a meta line
// (context the CLI adds) and not a sub-agent's line.
std::optional<std::string_view> message_role(simdjson::dom::element line) {
  const auto role = claude_message_role(line);
  if (!role || is_true(line, "isMeta") || is_true(line, "isSidechain")) return std::nullopt;
  return role;
}

// claude_message_text as a view: into the parsed document, or into `scratch`
// when several parts had to be joined.
std::string_view message_text(simdjson::dom::element line, std::string& scratch) {
  simdjson::dom::element content;
  if (line["message"]["content"].get(content) == simdjson::SUCCESS) {
    simdjson::dom::array parts;
    std::string_view text;
    if (content.get_array().get(parts) == simdjson::SUCCESS) {
      const std::string_view joined = join_lines(nonblank_text_parts(parts), scratch);
      if (!joined.empty()) return joined;
    } else if (content.get_string().get(text) == simdjson::SUCCESS && !is_blank(text)) {
      return trim(text);
    }
  }
  std::string_view text;
  if (line["content"].get_string().get(text) == simdjson::SUCCESS && !is_blank(text)) return trim(text);
  return {};
}

// What the CLI logs of its own slash commands, and what it has blanked out.
bool is_command_text(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kMarkers = {"<local-command-", "<command-name>",
                                                               "<command-message>"};
  for (const auto marker : kMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return text == "[REDACTED]";
}

bool is_subagent_transcript(const fs::path& root, const fs::path& file) {
  const fs::path folder = file.lexically_relative(root).parent_path();
  for (const auto& part : folder) {
    if (part.native() == fs::path(kSubagentFolder).native()) return true;
  }
  return false;
}

// The workspace that the project folder above `transcript` stands for.
std::string workspace_from_folder_name(const fs::path& transcript) {
  const auto folder = project_folder_of(transcript);
  if (!folder) return std::string(kFallbackName);
  return decode_claude_code_folder_name(
      platform::unicode_path_text(folder->filename()).value_or(std::string(kFallbackName)));
}

// Takes a key's first occurrence only, as the parser's lookups do.
bool first(bool& seen) { return !std::exchange(seen, true); }

// What a quick look takes from a line: the members that decide its role and
// whether any text could come from it.
struct PeekedLine {
  Peek type{.kind = Peek::Kind::NotString, .value = {}};
  Peek role = type;
  Peek message_role = type;
  bool meta = false;
  bool sidechain = false;
  // A string at "/message/content" or "content", or a part of
  // "/message/content" that nonblank_text_parts could take text from.
  bool may_have_text = false;
  // No text can come from the line whatever follows where the look stopped.
  bool no_text = false;
};

bool is_text_part(const Peek& type, bool text_string) {
  return type.kind == Peek::Kind::String && type.value == "text" && text_string;
}

// Whether no text can come from what follows a part of "/message/content"
// that is none: a later part could give it only by its "text", the line
// only by a top-level "content".
bool holds_no_text_key(std::string_view rest) {
  // "content" first: a tool result's own output follows it, and the search
  // stops there.
  return !may_hold_key(rest, "content") && !may_hold_key(rest, "text");
}

// A part of "/message/content": its first "type" and "text".
bool may_be_text_part(PeekWalk& walk, PeekedLine& line) {
  if (walk.kind() != '{') return false;
  bool seen_type = false;
  bool seen_text = false;
  Peek type{.kind = Peek::Kind::NotString, .value = {}};
  bool text_string = false;
  walk.members([&](std::string_view key) {
    if (key == "type" && first(seen_type)) {
      type = walk.string();
      // A tool call or the model's thinking, with nothing after it that
      // could give text: the rest of the line (the call's input, the
      // thinking's signature, the model's usage) is left unread.
      if (type.kind == Peek::Kind::String && type.value != "text" && walk.settled() &&
          holds_no_text_key(walk.rest())) {
        line.no_text = true;
        walk.finish();
        return;
      }
    }
    if (key == "text" && first(seen_text)) text_string = walk.kind() == '"';
    // A text part ends the look: its text (most of the line) is left unread.
    if (seen_type && (type.kind == Peek::Kind::Unknown || (seen_text && is_text_part(type, text_string))))
      walk.finish();
  });
  return type.kind == Peek::Kind::Unknown || is_text_part(type, text_string);
}

void peek_message(PeekWalk& walk, PeekedLine& line) {
  if (walk.kind() != '{') return;
  bool seen_role = false;
  bool seen_content = false;
  walk.members([&](std::string_view key) {
    if (key == "role" && first(seen_role)) line.message_role = walk.string();
    if (key != "content" || !first(seen_content)) return;
    if (walk.kind() == '"') line.may_have_text = true;
    if (walk.kind() == '[')
      walk.elements([&] {
        line.may_have_text = may_be_text_part(walk, line);
        if (line.may_have_text) walk.finish();
      });
    if (line.may_have_text) walk.finish();
  });
}

// A "type" that names another kind of line makes it no message, whatever
// else it holds.
bool ruled_out_by_type(const PeekedLine& line) {
  return line.type.kind == Peek::Kind::String && line.type.value != "user" && line.type.value != "assistant";
}

// claude_message_role on the peeked members: Unknown when the look cannot
// settle it, NotString for no role.
Peek peeked_role(const PeekedLine& line) {
  if (line.type.kind == Peek::Kind::Unknown) return line.type;
  if (ruled_out_by_type(line)) return {.kind = Peek::Kind::NotString, .value = {}};
  for (const Peek& peek : {line.message_role, line.role}) {
    if (peek.kind != Peek::Kind::NotString) return peek;
  }
  return line.type;
}

}  // namespace

bool claude_line_gives_no_message(std::string_view line) {
  if (!line.starts_with('{')) return false;
  PeekWalk walk(line);
  PeekedLine peeked;
  bool seen[6] = {};
  walk.members([&](std::string_view key) {
    if (key == "type" && first(seen[0])) peeked.type = walk.string();
    if (key == "role" && first(seen[1])) peeked.role = walk.string();
    if (key == "isMeta" && first(seen[2])) peeked.meta = walk.is_true();
    if (key == "isSidechain" && first(seen[3])) peeked.sidechain = walk.is_true();
    if (key == "content" && first(seen[4]) && walk.kind() == '"') peeked.may_have_text = true;
    if (key == "message" && first(seen[5])) {
      peek_message(walk, peeked);
      // Past a message that gave no text only a top-level "content" string
      // can give one: a rest that holds no such key (a tool's output, the
      // model's usage) is settled without a walk.
      if (walk.settled() && !peeked.may_have_text && !peeked.no_text &&
          (seen[4] || !may_hold_key(walk.rest(), "content")))
        walk.finish();
    }
    // What follows can no longer make the line skippable once text may come
    // from it, nor make it a message once a first member has ruled it out:
    // the rest (a message's text, a tool's output) is left unread.
    if (peeked.may_have_text || peeked.meta || peeked.sidechain || ruled_out_by_type(peeked)) walk.finish();
  });
  if (!walk.settled()) return false;
  if (peeked.meta || peeked.sidechain || ruled_out_by_type(peeked) || peeked.no_text) return true;
  // The walk may have stopped before the members that decide the role.
  if (peeked.may_have_text) return false;
  const Peek role = peeked_role(peeked);
  if (role.kind == Peek::Kind::Unknown) return false;
  if (role.kind == Peek::Kind::NotString || (role.value != "user" && role.value != "assistant")) return true;
  return !peeked.may_have_text;
}

namespace {

struct Scratch {
  simdjson::dom::parser parser;
  std::string joined;
};

Result<std::optional<SessionRecord>> read_transcript(Scratch& scratch, const fs::path& path,
                                                     const std::string& session_id) {
  std::optional<std::string> cwd;
  SessionMessages messages;
  // Until the workspace is found every line is looked at for it.
  const auto skip = [&cwd](std::string_view line) { return cwd && claude_line_gives_no_message(line); };
  ZUR_TRY(
      for_each_json_line(path, scratch.parser, skip, [&](simdjson::dom::element value, std::size_t index) {
        if (!cwd) {
          std::string_view text;
          if (value["cwd"].get_string().get(text) == simdjson::SUCCESS && !is_blank(text))
            cwd = std::string(text);
        }
        const auto role = message_role(value);
        if (!role) return;
        const std::string_view text = trim(message_text(value, scratch.joined));
        if (!text.empty() && !is_command_text(text)) messages.add(session_id, index, *role, text);
      }));
  if (messages.empty()) return std::nullopt;

  SessionRecord record;
  record.workspace_path = cwd ? std::move(*cwd) : workspace_from_folder_name(path);
  record.project_name = std::string(last_path_component(record.workspace_path).value_or(kFallbackName));
  record.external_session_id = session_id;
  record.tool = "claude_code";
  record.status = "active";
  messages.move_into(record);
  return record;
}

// Calls `visit` with every assistant line of the session's transcript, in
// file order. Claude Code may be writing to it as it is read.
template <class Visit>
Result<LinesRead> visit_replies(std::string_view session_id, Visit&& visit) {
  const auto transcript = find_claude_transcript(session_id);
  if (!transcript) return LinesRead{};
  simdjson::dom::parser parser;
  return read_growing_json_lines(*transcript, parser, [&visit](simdjson::dom::element value, std::size_t) {
    if (message_role(value) == "assistant") visit(value);
  });
}

}  // namespace

Result<fs::path> claude_projects_root() {
  const auto profile = platform::profile_folder();
  if (!profile) return fail("home directory is unavailable");
  return *profile / ".claude" / "projects";
}

std::optional<std::string_view> claude_message_role(simdjson::dom::element line) {
  std::string_view type;
  const bool typed = line["type"].get_string().get(type) == simdjson::SUCCESS;
  if (typed && type != "user" && type != "assistant") return std::nullopt;
  std::string_view role;
  if (line["message"]["role"].get_string().get(role) != simdjson::SUCCESS &&
      line["role"].get_string().get(role) != simdjson::SUCCESS) {
    if (!typed) return std::nullopt;
    role = type;
  }
  if (role == "user") return "user";
  if (role == "assistant") return "assistant";
  return std::nullopt;
}

std::string claude_message_text(simdjson::dom::element line) {
  std::string scratch;
  return std::string(message_text(line, scratch));
}

Result<SessionListing> claude_session_listing() {
  ZUR_ASSIGN_OR_RETURN(auto root, claude_projects_root());
  ZUR_ASSIGN_OR_RETURN(auto files, newest_jsonl_files(root));
  auto transcripts = named_transcripts(
      std::move(files), [&root](const fs::path& path) { return is_subagent_transcript(root, path); });
  return listing_of<Scratch>(
      std::move(transcripts),
      [](Scratch& scratch, const Transcript& t) { return read_transcript(scratch, t.path, t.session_id); },
      false);
}

std::optional<fs::path> find_claude_transcript(std::string_view session_id) {
  const auto root = claude_projects_root();
  if (!root || !platform::exists(*root)) return std::nullopt;
  // A walk that stops early still names the best match before it. A
  // sub-agent's transcript that matched would hold only sub-agent lines, none
  // of which is a reply.
  std::optional<NewestFile> best;
  (void)find_newest_named_file(*root, fmt::format("{}.jsonl", session_id), best);
  if (!best) return std::nullopt;
  return std::move(best->path);
}

Result<std::size_t> count_claude_replies(std::string_view session_id) {
  std::size_t count = 0;
  ZUR_TRY(visit_replies(session_id, [&count](simdjson::dom::element) { ++count; }));
  return count;
}

Result<ReplyLook> latest_claude_reply(std::string_view session_id, std::size_t after_replies) {
  ReplyLook look;
  std::string scratch;
  std::size_t seen = 0;
  ZUR_ASSIGN_OR_RETURN(const auto read, visit_replies(session_id, [&](simdjson::dom::element line) {
                         if (seen++ < after_replies) return;
                         const std::string_view text = message_text(line, scratch);
                         if (!text.empty()) look.reply = std::string(text);
                       }));
  look.line_being_written = read.line_being_written;
  return look;
}

}  // namespace zur::sessions
