// Runs one prepared non-interactive Codex command ("exec --json"), reads the
// events it prints and turns the run into an ExecResult. Used by the general
// sidecar's Codex adapter and by the Codex-only sidecar.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

struct ExecCommand {
  std::string program;
  std::vector<std::string> args;
  // What Codex reads on its standard input (the prompt, for a command line
  // that ends in "-"); nothing puts standard input on the null device.
  std::optional<std::string> input{};
  // False when the arguments name the folder Codex works in (--cd).
  bool needs_cwd = true;
};

struct ExecResult {
  std::string status;  // "completed", "failed" or "interrupted"
  std::string final_text;
  std::optional<std::string> thread_id;
  std::optional<std::string> error;
};

struct ExecLimits {
  // The runner has no time limit of its own; a caller that bounds the run
  // passes one here and gets an is_timeout() error, the child killed.
  Deadline deadline;
  // How soon a set cancel flag is seen while Codex is silent.
  Clock::duration cancel_poll = std::chrono::milliseconds(80);
};

// What the run has gathered from Codex so far, and the event table that
// fills it. Kept apart from the process handling so the table reads as one.
struct ExecTranscript {
  std::vector<std::string> replies;      // agent_message texts
  std::vector<std::string> error_lines;  // event error messages and stderr lines, as they came
  std::optional<std::string> thread_id;

  // One line of standard output: blank and non-JSON lines change nothing.
  void take_stdout_line(std::string_view line);
  // One line of standard error: kept as read unless blank.
  void take_stderr_line(std::string line);

  std::string joined_replies() const;
  // The result of a run whose process exited so.
  ExecResult finish(const platform::ExitStatus& exit) const;
};

// The result of a run stopped by its cancel flag, with what it had gathered
// (nothing when Codex never started).
ExecResult cancelled_exec_result(const ExecTranscript& transcript);

// Starts the command (standard input the command's input, else the null
// device; both outputs piped; killed with every process it started when the
// run is abandoned, since Codex may run behind a launcher), reads both
// outputs as they come until standard
// output ends, waits for the exit, takes the standard error lines already
// written by then and reports the run. A set flag ends it as
// "interrupted" / "agent run cancelled" with the child killed. Fails when the
// start, a read or the wait fails, or with is_timeout() at limits.deadline;
// never because of what Codex reports.
Result<ExecResult> run_codex_exec(ExecCommand command, CancelFlag cancel = nullptr,
                                  const ExecLimits& limits = {});

}  // namespace zur::adapters
