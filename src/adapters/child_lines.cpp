#include "adapters/child_lines.h"

#include <utility>

namespace zur::adapters {

Result<ChildWithLines> start_reading_lines(platform::StartOptions command, const ChildStartTexts& texts) {
  command.stdin_mode = platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  command.no_window = true;
  command.kill_on_drop = true;
  auto started = platform::Child::start(command);
  if (!started) return fail(std::move(started.error()).context(std::string(texts.start_failed)));
  auto out = started->take_stdout();
  if (!out) return fail(std::string(texts.no_stdout));
  auto err = started->take_stderr();
  if (!err) return fail(std::string(texts.no_stderr));
  return ChildWithLines{.child = std::move(*started),
                        .out = platform::LineReader(std::move(*out)),
                        .err = platform::LineReader(std::move(*err))};
}

}  // namespace zur::adapters
