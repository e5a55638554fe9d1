// This process's own standard streams: input and output as streams, and the
// one writer of standard error.
#pragma once

#include <string_view>

#include "platform/streams.h"

namespace zur::platform {

ReadStream standard_input();    // takes fd 0
WriteStream standard_output();  // takes fd 1

// Writes `text` to the process's standard error as one piece: every caller
// goes through one lock, so lines written from several threads never
// interleave. A failed write is dropped (there is nowhere left to report it).
void write_standard_error(std::string_view text);

}  // namespace zur::platform
