// Draining an exited agent's standard error within a short window.
#include "adapters/lines_already_written.h"

#include <chrono>
#include <utility>

#include "util/timing.h"

namespace zur::adapters {

// Reads with a deadline of now, so a line is taken only when it is already waiting; a timeout
// means the pipe holds nothing more yet and ends the drain without error.
Result<void> take_lines_already_written(platform::LineReader& err,
                                        const std::function<void(std::string)>& on_line) {
  constexpr auto kDrainWindow = std::chrono::milliseconds(100);
  const auto give_up = Clock::now() + kDrainWindow;
  while (Clock::now() < give_up) {
    auto line = err.read_line(Clock::now());
    if (!line) {
      if (is_timeout(line.error())) return {};
      return fail(std::move(line.error()));
    }
    // No line means standard error has ended.
    if (!*line) return {};
    on_line(std::move(**line));
  }
  return {};
}

}  // namespace zur::adapters
