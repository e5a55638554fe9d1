// Internal to the Windows platform layer: system error codes as Error text.
#pragma once

#include <windows.h>

#include "util/error.h"

namespace zur::platform::windows {

// "The system cannot find the file specified. (os error 2)": the system's
// text and the number, as callers know them from the operating system.
Error os_error(DWORD code);
inline std::unexpected<Error> fail_os(DWORD code) { return std::unexpected<Error>(os_error(code)); }
inline std::unexpected<Error> fail_last() { return fail_os(::GetLastError()); }

}  // namespace zur::platform::windows
