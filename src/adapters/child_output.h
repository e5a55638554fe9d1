// Rules for an agent's output that several runners share: which error line
// names the failure, and taking the standard error lines already written when
// the process has exited.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/streams.h"
#include "util/error.h"

namespace zur::adapters {

// The line that best names why an agent failed: the first one that does not
// contain `passed_over` (warnings come before the fatal line), else the first
// one; nothing for no lines.
std::optional<std::string> first_error_line(std::span<const std::string> lines,
                                            std::string_view passed_over = "WARN ");

// Agents write their fatal message to standard error just before they exit,
// so when standard output ends that line is often still unread in the pipe;
// leaving it there would report an earlier warning, or only the exit status,
// in its place. Once the process has exited everything it wrote is in the
// pipe: this hands `take` what is there without waiting, for a short while at
// most (a process it started may hold the pipe and keep writing).
Result<void> drain_written_lines(platform::LineReader& err, const std::function<void(std::string)>& take);

}  // namespace zur::adapters
