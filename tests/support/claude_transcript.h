// Transcript lines shaped as the Claude Code CLI writes them to
// ~/.claude/projects/<encoded folder>/<session id>.jsonl: the conversation's
// own "user" and "assistant" lines, carrying "cwd", "sessionId" and
// "isSidechain", between lines of the CLI's own bookkeeping.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zur::test::claude {

using Json = nlohmann::json;

inline Json envelope(std::string_view type, std::string_view session_id, std::string_view cwd) {
  return {{"parentUuid", nullptr},
          {"isSidechain", false},
          {"userType", "external"},
          {"cwd", cwd},
          {"sessionId", session_id},
          {"version", "2.1.3"},
          {"gitBranch", "main"},
          {"type", type},
          {"uuid", "0b7e8c1e-0000-4000-8000-000000000000"},
          {"timestamp", "2026-12-16T12:00:00.000Z"}};
}

// A prompt as the user typed it: "content" is a plain string.
inline std::string user(std::string_view session_id, std::string_view cwd, std::string_view text) {
  Json line = envelope("user", session_id, cwd);
  line["message"] = {{"role", "user"}, {"content", text}};
  return line.dump() + "\n";
}

// A model turn with the given content parts.
inline std::string assistant_parts(std::string_view session_id, std::string_view cwd, Json parts) {
  Json line = envelope("assistant", session_id, cwd);
  line["requestId"] = "req_01";
  line["message"] = {{"id", "msg_01"},      {"type", "message"},           {"role", "assistant"},
                     {"model", "claude-x"}, {"content", std::move(parts)}, {"stop_reason", "end_turn"}};
  return line.dump() + "\n";
}
inline std::string assistant(std::string_view session_id, std::string_view cwd, std::string_view text) {
  return assistant_parts(session_id, cwd, Json::array({{{"type", "text"}, {"text", text}}}));
}
// A turn that only calls a tool: no text part.
inline std::string tool_call(std::string_view session_id, std::string_view cwd) {
  return assistant_parts(
      session_id, cwd,
      Json::array(
          {{{"type", "tool_use"}, {"id", "toolu_01"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}));
}
// The tool's answer, which the CLI files as a user line.
inline std::string tool_result(std::string_view session_id, std::string_view cwd) {
  Json line = envelope("user", session_id, cwd);
  line["message"] = {
      {"role", "user"},
      {"content",
       Json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_01"}, {"content", "a.txt"}}})}};
  return line.dump() + "\n";
}

// The CLI's bookkeeping lines, none of them a message. The request copy's
// "message" has the role "user" and text parts.
inline std::string bookkeeping(std::string_view session_id, std::string_view cwd) {
  const Json lines[] = {
      {{"type", "queue-operation"},
       {"operation", "enqueue"},
       {"timestamp", "2026-12-16T12:00:00.000Z"},
       {"sessionId", session_id},
       {"content", "queued prompt"}},
      {{"type", "system"},
       {"subtype", "local_command"},
       {"content", "compacted"},
       {"level", "info"},
       {"cwd", cwd},
       {"sessionId", session_id},
       {"isMeta", false}},
      {{"type", "attachment"},
       {"attachment", {{"type", "file"}, {"content", "file text"}}},
       {"cwd", cwd},
       {"sessionId", session_id}},
      {{"type", "last-prompt"}, {"lastPrompt", "queued prompt"}, {"sessionId", session_id}},
      {{"type", "api-request-blob"},
       {"message",
        {{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "copy of the request"}}})}}}},
  };
  std::string out;
  for (const Json& line : lines) out += line.dump() + "\n";
  return out;
}

// A line of a sub-agent's transcript (or one the sub-agent left in the
// conversation's own): "isSidechain" is true.
inline std::string sidechain(std::string_view role, std::string_view session_id, std::string_view cwd,
                             std::string_view text) {
  Json line = envelope(role, session_id, cwd);
  line["isSidechain"] = true;
  line["agentId"] = "a1b2c3";
  line["message"] = {{"role", role}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
  return line.dump() + "\n";
}

}  // namespace zur::test::claude
