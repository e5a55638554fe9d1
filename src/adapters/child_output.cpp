/*
 * Picks the standard-error line that names an agent's failure, and collects the lines already in
 * the pipe after exit within a 100 ms window.
 */
#include "adapters/child_output.h"

#include <chrono>
#include <utility>

#include "util/timing.h"

namespace zur::adapters {

std::optional<std::string> first_error_line(std::span<const std::string> lines,
                                            std::string_view passed_over) {
  for (const std::string& line : lines) {
    if (line.find(passed_over) == std::string::npos) return line;
  }
  if (!lines.empty()) return lines.front();
  return std::nullopt;
}

Result<void> drain_written_lines(platform::LineReader& err, const std::function<void(std::string)>& take) {
  constexpr auto kDrainWindow = std::chrono::milliseconds(100);
  const auto give_up = Clock::now() + kDrainWindow;
  while (Clock::now() < give_up) {
    // A read with now as its deadline never waits: a timeout means nothing whole is buffered and
    // ends the drain well; end of stream ends it too.
    auto line = err.read_line(Clock::now());
    if (!line) {
      if (platform::is_timeout(line.error())) return {};
      return fail(std::move(line.error()));
    }
    if (!*line) return {};
    take(std::move(**line));
  }
  return {};
}

}  // namespace zur::adapters
