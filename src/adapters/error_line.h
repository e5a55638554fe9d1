// Which of the lines an agent wrote to standard error names why it failed.
// Shared by the runners of every agent command line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zur::adapters {

// The first line that does not contain `passed_over` (warnings come before
// the fatal line), else the first one; nothing for no lines.
std::optional<std::string> first_error_line(std::span<const std::string> lines,
                                            std::string_view passed_over = "WARN ");

}  // namespace zur::adapters
