// The wording of a child's exit status.
#include "util/exit_status.h"

#include <fmt/core.h>

namespace zur {

std::string describe_exit_code(std::uint32_t code) {
  if (code & 0x80000000U) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::string exited_with_status(std::string_view program_name, std::uint32_t code) {
  return fmt::format("{} exited with status {}", program_name, describe_exit_code(code));
}

}  // namespace zur
