// Picking the line that says why an agent failed.
#include "adapters/error_line.h"

#include <chrono>
#include <utility>

namespace zur::adapters {

std::optional<std::string> first_error_line(std::span<const std::string> lines,
                                            std::string_view passed_over) {
  for (const std::string& line : lines) {
    if (line.find(passed_over) == std::string::npos) return line;
  }
  if (!lines.empty()) return lines.front();
  return std::nullopt;
}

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
    if (!*line) return {};
    on_line(std::move(**line));
  }
  return {};
}

}  // namespace zur::adapters
