// Internal to the Windows platform layer: a program of the system folder, by
// the absolute path that no working folder or PATH entry can stand in for.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace zur::platform::windows {

// The system folder joined with `name` (e.g. L"cmd.exe"); fails when the
// system does not say where its folder is.
Result<std::wstring> system_program(std::wstring_view name);

}  // namespace zur::platform::windows
