// Internal to the POSIX platform layer: errno values as Error text.
#pragma once

#include "util/error.h"

namespace zur::platform::posix {

// "No such file or directory (os error 2)": the system's text and the number,
// the wording callers and the host already know from the operating system.
Error os_error(int code);
inline std::unexpected<Error> fail_os(int code) { return std::unexpected<Error>(os_error(code)); }

// Makes writing to a closed pipe an EPIPE error instead of a fatal signal.
// Safe to call often; only the first call does anything.
void ignore_sigpipe_once();

// Sets O_NONBLOCK on this descriptor's open file (the other end of a pipe
// keeps its own mode): the end of a pipe that is written with a deadline.
Result<void> make_non_blocking(int fd);

}  // namespace zur::platform::posix
