// Starting an agent's command whose two outputs are then read line by line:
// standard input on the null device (ours carries the host protocol), both
// outputs piped, no console window, killed when the handle is dropped, so
// every way out of a run that does not reach the exit ends the command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/streams.h"
#include "util/error.h"

namespace zur::adapters {

struct ChildWithLines {
  platform::Child child;
  platform::LineReader out;
  platform::LineReader err;
};

// The messages of the three ways the start can fail; the system's error is
// kept as the cause of the first.
struct ChildStartTexts {
  std::string_view start_failed;
  std::string_view no_stdout;
  std::string_view no_stderr;
};

// Starts the program of `command` with its arguments and folder rules; the
// streams, the window and the kill rule are the ones above.
Result<ChildWithLines> start_reading_lines(platform::StartOptions command, const ChildStartTexts& texts);

}  // namespace zur::adapters
