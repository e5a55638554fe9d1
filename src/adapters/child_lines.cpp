// Starting an agent's command and reading its two outputs line by line.
#include "adapters/child_lines.h"

#include <utility>

namespace zur::adapters {

// Overwrites all three stdio modes and no_window on the caller's options, then starts the child.
// Standard input is a pipe only when input is given, otherwise the null device.
Result<ChildWithLines> start_reading_lines(platform::StartOptions command, const ChildStartTexts& texts,
                                           std::optional<ChildInput> input) {
  command.stdin_mode = input ? platform::Stdio::Pipe : platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  command.no_window = true;
  auto started = platform::Child::start(command);
  // The start error keeps its cause under texts.start_failed. A missing stream after the start
  // returns early, and the dropped child handle then ends the command by its stop rule.
  if (!started) return fail(std::move(started.error()).context(std::string(texts.start_failed)));
  auto out = started->take_stdout();
  if (!out) return fail(std::string(texts.no_stdout));
  auto err = started->take_stderr();
  if (!err) return fail(std::string(texts.no_stderr));
  std::unique_ptr<PromptFeeder> feeder;
  if (input) {
    auto in = started->take_stdin();
    if (!in) return fail(std::string(texts.no_stdin));
    feeder = std::make_unique<PromptFeeder>(std::move(*in), std::move(input->text), input->deadline);
  }
  return ChildWithLines{.child = std::move(*started),
                        .out = platform::LineReader(std::move(*out)),
                        .err = platform::LineReader(std::move(*err)),
                        .feeder = std::move(feeder)};
}

}  // namespace zur::adapters
