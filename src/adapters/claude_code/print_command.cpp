// The Claude Code print-mode command line.
#include "adapters/claude_code/print_command.h"

#include <utility>

#include "platform/filesystem.h"
#include "util/unicode.h"

namespace zur::adapters {

std::vector<std::string> claude_print_args(std::string_view session_id) {
  return {"-p", "--resume=" + std::string(session_id), "--output-format", "text"};
}

platform::StartOptions claude_print_command(std::string program, std::string_view session_id,
                                            std::string_view workspace_path) {
  std::optional<std::string> cwd;
  if (!is_blank(workspace_path) && platform::is_directory(platform::path_from_text(workspace_path)))
    cwd = std::string(workspace_path);
  return {.program = std::move(program),
          .args = claude_print_args(session_id),
          .cwd = std::move(cwd),
          // At its limit only this process is killed: the agent behind it may
          // still be writing the reply into the transcript, which the watch
          // that follows then picks up.
          .stop = platform::StopRule::KillProcess};
}

}  // namespace zur::adapters
