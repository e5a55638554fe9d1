// How a child's exit status is worded in messages ("codex exited with status
// exit code: 1"): the one place every runner takes the wording from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zur {

// "exit code: 1"; when the highest of the 32 bits is set, "exit code: 0xc0000005".
std::string describe_exit_code(std::uint32_t code);

// "<program_name> exited with status <describe_exit_code(code)>".
std::string exited_with_status(std::string_view program_name, std::uint32_t code);

}  // namespace zur
