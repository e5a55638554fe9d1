// Running one Codex exec command and reading its events into an ExecResult.
#include "adapters/codex/exec_runner.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "adapters/child_lines.h"
#include "adapters/child_wait.h"
#include "adapters/error_line.h"
#include "adapters/json_lookup.h"
#include "adapters/lines_already_written.h"
#include "platform/multiplex.h"
#include "util/exit_status.h"
#include "util/outside_json.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

using Json = nlohmann::json;

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The process has been asked to stop: kill it with its tree, reap it and
// report what had arrived.
ExecResult cancel_run(platform::Child& child, const ExecTranscript& transcript) {
  child.stop();
  return cancelled_exec_result(transcript);
}

}  // namespace

void ExecTranscript::take_stdout_line(std::string_view line) {
  if (is_blank(line)) return;
  // Codex prints one JSON event per line; anything else on standard output
  // (banners, progress) is not an event and is passed over.
  auto parsed = parse_outside_json(line);
  if (!parsed) return;
  const Json& event = *parsed;
  const std::string* type = json_text_at(event, {"type"});
  if (type == nullptr) return;
  if (*type == "thread.started") {
    // A later start without a usable id forgets the earlier one.
    const std::string* id = json_text_at(event, {"thread_id"});
    thread_id = id != nullptr ? std::optional<std::string>(*id) : std::nullopt;
  } else if (*type == "error" || *type == "turn.failed") {
    // A blank message says nothing about the failure: it is passed over as
    // a blank standard error line is, so the error a failed run reports is
    // a later line or the exit status.
    const std::string* message =
        *type == "error" ? json_text_at(event, {"message"}) : json_text_at(event, {"error", "message"});
    if (message != nullptr && !is_blank(*message)) error_lines.push_back(*message);
  } else if (*type == "item.completed") {
    const std::string* item_type = json_text_at(event, {"item", "type"});
    const std::string* text = json_text_at(event, {"item", "text"});
    if (item_type != nullptr && *item_type == "agent_message" && text != nullptr) replies.push_back(*text);
  }
}

void ExecTranscript::take_stderr_line(std::string line) {
  if (is_blank(line)) return;
  error_lines.push_back(std::move(line));
}

std::string ExecTranscript::joined_replies() const { return join(replies, "\n\n"); }

ExecResult ExecTranscript::finish(const platform::ExitStatus& exit) const {
  ExecResult result{.status = "completed", .final_text = joined_replies(), .thread_id = thread_id};
  if (exit.success()) return result;
  result.status = "failed";
  result.error = first_error_line(error_lines);
  if (!result.error) result.error = exited_with_status("codex", exit.code);
  return result;
}

ExecResult cancelled_exec_result(const ExecTranscript& transcript) {
  return {
      .status = "interrupted",
      .final_text = transcript.joined_replies(),
      .thread_id = transcript.thread_id,
      .error = "agent run cancelled",
  };
}

Result<ExecResult> run_codex_exec(ExecCommand command, CancelFlag cancel, const ExecLimits& limits) {
  std::optional<ChildInput> input;
  if (command.input) input = ChildInput{.text = std::move(*command.input), .deadline = limits.deadline};
  ZUR_ASSIGN_OR_RETURN(auto started, start_reading_lines({.program = std::move(command.program),
                                                          .args = std::move(command.args),
                                                          // Behind npm's Node launcher (or cmd.exe)
                                                          // Codex is the launcher's child, so a kill
                                                          // must reach it there.
                                                          .stop = platform::StopRule::KillTree,
                                                          .needs_cwd = command.needs_cwd},
                                                         {.start_failed = "failed to start codex exec",
                                                          .no_stdout = "failed to capture stdout",
                                                          .no_stderr = "failed to capture stderr"},
                                                         std::move(input)));
  auto& [child, out, err, feeder] = started;

  ExecTranscript transcript;
  ZUR_ASSIGN_OR_RETURN(
      auto ended, platform::read_lines_together(
                      out, &err,
                      [&transcript](platform::StreamId stream, std::string line) {
                        if (stream == platform::StreamId::Stdout) {
                          transcript.take_stdout_line(line);
                        } else {
                          transcript.take_stderr_line(std::move(line));
                        }
                      },
                      {.deadline = limits.deadline, .cancel = cancel, .cancel_poll = limits.cancel_poll}));
  switch (ended) {
    case platform::MultiplexEnd::Cancelled:
      return cancel_run(child, transcript);
    case platform::MultiplexEnd::DeadlineReached:
      return fail(timeout_error());
    case platform::MultiplexEnd::StdoutEnded:
      break;
  }

  // Standard output is closed but the process may linger; the caller's
  // deadline and flag still hold while it does.
  ZUR_ASSIGN_OR_RETURN(auto exit, wait_for_exit(child, limits.deadline, cancel));
  if (!exit) {
    if (is_set(cancel)) return cancel_run(child, transcript);
    return fail(timeout_error());
  }
  ZUR_TRY(take_lines_already_written(
      err, [&transcript](std::string line) { transcript.take_stderr_line(std::move(line)); }));
  return transcript.finish(*exit);
}

}  // namespace zur::adapters
