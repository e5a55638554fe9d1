// Picking the line that says why an agent failed.
#include "adapters/error_line.h"

namespace zur::adapters {

std::optional<std::string> first_error_line(std::span<const std::string> lines,
                                            std::string_view passed_over) {
  for (const std::string& line : lines) {
    if (line.find(passed_over) == std::string::npos) return line;
  }
  if (!lines.empty()) return lines.front();
  return std::nullopt;
}

}  // namespace zur::adapters
