#include "adapters/child_lines.h"

#include <utility>

namespace zur::adapters {

Result<ChildWithLines> start_reading_lines(std::string program, std::vector<std::string> args,
                                           const ChildStartTexts& texts) {
  auto started = platform::Child::start({
      .program = std::move(program),
      .args = std::move(args),
      .stdin_mode = platform::Stdio::Null,
      .stdout_mode = platform::Stdio::Pipe,
      .stderr_mode = platform::Stdio::Pipe,
      .no_window = true,
      .kill_on_drop = true,
  });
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
