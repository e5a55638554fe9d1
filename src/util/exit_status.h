// How a child's exit status is worded in messages ("codex exited with status {}").
#pragma once

#include <cstdint>
#include <string>

namespace zur {

// "exit code: 1"; when the highest of the 32 bits is set, "exit code: 0xc0000005".
std::string describe_exit_code(std::uint32_t code);

}  // namespace zur
