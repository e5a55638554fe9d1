// The Cursor agent's print mode: its command line and its stream of JSON lines.
#include "adapters/cursor/cursor_print.h"

#include <fmt/core.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "adapters/acp/acp_client.h"
#include "adapters/child_lines.h"
#include "adapters/child_wait.h"
#include "adapters/error_line.h"
#include "adapters/lines_already_written.h"
#include "platform/multiplex.h"
#include "platform/process.h"
#include "util/exit_status.h"
#include "util/outside_json.h"
#include "util/unicode.h"

namespace zur::adapters {

CursorPrintCommand cursor_print_command(std::string program, const std::string& external_session_id,
                                        const std::string& workspace_path, const std::string& prompt) {
  // --workspace names the folder, as resolve_working_folder gives it, which is why needs_cwd is
  // false in the result.
  std::vector<std::string> args = {"--print",
                                   "--output-format",
                                   "stream-json",
                                   "--mode",
                                   "ask",
                                   "--workspace",
                                   resolve_working_folder(workspace_path)};
  // A blank session id starts a new conversation: --resume is left out entirely.
  if (!is_blank(external_session_id)) {
    args.emplace_back("--resume");
    args.push_back(external_session_id);
  }
  args.emplace_back("--");
  // The prompt is one argument whatever it holds; the session id stands before "--", so it is
  // still read as the value of --resume.
  args.push_back(prompt);
  return {.program = std::move(program), .args = std::move(args), .needs_cwd = false};
}

std::optional<std::string> cursor_stream_text(std::string_view line) {
  // Trimming serves only the parse: a line that is not JSON is returned as read, so "  hi " counts
  // as "  hi ".
  const std::string_view trimmed = trim(line);
  if (trimmed.empty()) return std::nullopt;
  auto event = parse_outside_json(trimmed);
  if (!event) return std::string(line);
  // Built once, on the first call; the order of the places decides which string wins.
  static const std::array<nlohmann::json::json_pointer, 6> kPlaces = {
      nlohmann::json::json_pointer("/text"),      nlohmann::json::json_pointer("/delta"),
      nlohmann::json::json_pointer("/content"),   nlohmann::json::json_pointer("/message/content"),
      nlohmann::json::json_pointer("/item/text"), nlohmann::json::json_pointer("/data/text")};
  for (const auto& place : kPlaces) {
    // contains() does not throw where a step meets an array or a scalar.
    if (!event->contains(place)) continue;
    const nlohmann::json& value = (*event)[place];
    // An empty or non-text value passes to the next place: {"text":"","delta":"ab"} gives "ab",
    // {"text":5,"content":"x"} gives "x".
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  }
  // A JSON line with none of the places, such as {"type":"system"}, adds nothing.
  return std::nullopt;
}

Result<std::string> run_cursor_print(CursorPrintCommand command, const Deadline& deadline) {
  ZUR_ASSIGN_OR_RETURN(auto started, start_reading_lines({.program = std::move(command.program),
                                                          .args = std::move(command.args),
                                                          // agent.cmd runs Node, which runs the agent:
                                                          // a kill must reach the agent.
                                                          .stop = platform::StopRule::KillTree,
                                                          .needs_cwd = command.needs_cwd},
                                                         {.start_failed = "failed to start cursor agent CLI",
                                                          .no_stdout = "failed to capture cursor stdout",
                                                          .no_stderr = "failed to capture cursor stderr"}));
  auto& [child, out, err, feeder] = started;

  // Pieces are joined with no separator: "Hel" then "lo" give "Hello".
  std::string reply;
  std::vector<std::string> error_lines;
  const auto take_error_line = [&error_lines](std::string line) {
    if (!is_blank(line)) error_lines.push_back(std::move(line));
  };
  // Both outputs are read in the same wait until standard output ends or the deadline passes;
  // standard error lines go to error_lines, the rest become reply pieces.
  ZUR_ASSIGN_OR_RETURN(auto ended,
                       platform::read_lines_together(out, &err,
                                                     [&](platform::StreamId stream, std::string line) {
                                                       if (stream == platform::StreamId::Stderr)
                                                         return take_error_line(std::move(line));
                                                       if (auto piece = cursor_stream_text(line))
                                                         reply += *piece;
                                                     },
                                                     {.deadline = deadline}));
  // Anything but the end of standard output is reported as a timeout.
  if (ended != platform::MultiplexEnd::StdoutEnded) return fail(timeout_error());

  // The same deadline bounds the wait; an empty result means it passed before the exit.
  ZUR_ASSIGN_OR_RETURN(auto exit, wait_for_exit(child, deadline));
  if (!exit) return fail(timeout_error());
  // On a zero exit standard error is not looked at; a reply of only blanks counts as none.
  if (exit->success()) {
    if (is_blank(reply)) return fail("cursor agent CLI completed without assistant text");
    return reply;
  }
  // Lines written to standard error but not yet read are gathered before an error line is chosen.
  ZUR_TRY(take_lines_already_written(err, take_error_line));
  if (auto line = first_error_line(error_lines)) return fail(std::move(*line));
  // With no error line at all, the exit code is the message.
  return fail(exited_with_status("cursor agent", exit->code));
}

}  // namespace zur::adapters
