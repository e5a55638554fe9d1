// Starting an agent's command whose two outputs are then read line by line:
// standard input on the null device (ours carries the host protocol) or a
// pipe that hands the agent its prompt, both outputs piped, no console
// window, stopped by the command's own rule (its `stop`) when the handle is
// dropped, so every way out of a run that does not reach the exit ends the
// command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/prompt_feeder.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

struct ChildWithLines {
  platform::Child child;
  platform::LineReader out;
  platform::LineReader err;
  // Last, so it is destroyed first: a write still waiting ends before the
  // child does.
  std::unique_ptr<PromptFeeder> feeder{};
};

// The messages of the ways the start can fail; the system's error is kept as
// the cause of the first.
struct ChildStartTexts {
  std::string_view start_failed;
  std::string_view no_stdout;
  std::string_view no_stderr;
  std::string_view no_stdin = "failed to capture stdin";
};

// What the command reads on its standard input: `text`, untrimmed, then the
// end of input; the write gives up at `deadline`.
struct ChildInput {
  std::string text;
  Deadline deadline{};
};

// Starts the program of `command` with its arguments and folder rules; the
// streams, the window and the kill rule are the ones above.
Result<ChildWithLines> start_reading_lines(platform::StartOptions command, const ChildStartTexts& texts,
                                           std::optional<ChildInput> input = std::nullopt);

}  // namespace zur::adapters
