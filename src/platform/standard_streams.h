// This process's own standard streams: input and output as streams, and the
// one writer of standard error.
#pragma once

#include <string_view>

#include "platform/streams.h"

namespace zur::platform {

ReadStream standard_input();  // takes fd 0
// Takes fd 1. Where it is a pipe, its buffer is enlarged as far as the
// system lets a process do it alone (on Linux), so that a large reply
// passes in few turns; the reader's side gains as much.
WriteStream standard_output();

// Writes `text` to the process's standard error as one piece: every caller
// goes through one lock, so lines written from several threads never
// interleave. A failed write is dropped (there is nowhere left to report it).
void write_standard_error(std::string_view text);

}  // namespace zur::platform
