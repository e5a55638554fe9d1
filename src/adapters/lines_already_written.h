// Taking the lines an agent already wrote to standard error once it exited.
// Shared by the runners of every agent command line.
#pragma once

#include <functional>
#include <string>

#include "platform/line_reader.h"
#include "util/error.h"

namespace zur::adapters {

// An agent writes its fatal message to standard error just before it exits,
// so when its standard output ends that line is often still unread in the
// pipe. Once the process has exited everything it wrote is there: this hands
// each line to `on_line` without waiting, for a short while at most (a
// process it started may hold the pipe and keep writing). Fails only on a
// read error.
Result<void> take_lines_already_written(platform::LineReader& err,
                                        const std::function<void(std::string)>& on_line);

}  // namespace zur::adapters
