// Which of the lines an agent wrote to standard error names why it failed,
// and how lines that are already written are taken once the agent exited.
// Shared by the runners of every agent command line.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/line_reader.h"
#include "util/error.h"

namespace zur::adapters {

// The first line that does not contain `passed_over` (warnings come before
// the fatal line), else the first one; nothing for no lines.
std::optional<std::string> first_error_line(std::span<const std::string> lines,
                                            std::string_view passed_over = "WARN ");

// An agent writes its fatal message to standard error just before it exits,
// so when its standard output ends that line is often still unread in the
// pipe. Once the process has exited everything it wrote is there: this hands
// each line to `on_line` without waiting, for a short while at most (a
// process it started may hold the pipe and keep writing). Fails only on a
// read error.
Result<void> take_lines_already_written(platform::LineReader& err,
                                        const std::function<void(std::string)>& on_line);

}  // namespace zur::adapters
