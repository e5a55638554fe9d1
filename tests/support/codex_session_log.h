// Lines of a Codex session log as Codex writes them below
// ~/.codex/sessions: the "session_meta" line that opens it, then
// "response_item" lines, one per message or tool call. Each builder gives one
// line without its "\n"; log_of joins them into a file's text.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zur::test::codex {

using Json = nlohmann::json;

// The first line: the session's id and working folder, and what else the
// payload holds (`extra`, e.g. {"thread_source": "subagent"}).
inline std::string header(std::string_view id, std::string_view cwd, const Json& extra = Json::object()) {
  Json payload{{"id", id}, {"cwd", cwd}, {"originator", "codex_cli_rs"}};
  payload.update(extra);
  return Json{{"timestamp", "2025-05-01T10:00:00.000Z"}, {"type", "session_meta"}, {"payload", payload}}
      .dump();
}

// A message with the given content parts.
inline std::string message_with(std::string_view role, const Json& content) {
  return Json{{"timestamp", "2025-05-01T10:00:01.000Z"},
              {"type", "response_item"},
              {"payload", {{"type", "message"}, {"role", role}, {"content", content}}}}
      .dump();
}

// A message of one text part, typed as Codex types it for the role.
inline std::string message(std::string_view role, std::string_view text) {
  return message_with(
      role, Json::array({{{"type", role == "user" ? "input_text" : "output_text"}, {"text", text}}}));
}

// A tool's output of `size` bytes: a line that holds no message.
inline std::string tool_output(std::size_t size) {
  return Json{
      {"type", "response_item"},
      {"payload", {{"type", "function_call_output"}, {"call_id", "c1"}, {"output", std::string(size, 'o')}}}}
      .dump();
}

// The lines as a log file holds them, each ended by "\n".
inline std::string log_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace zur::test::codex
