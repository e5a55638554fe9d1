// The Claude Code command line that resumes a conversation in print mode and
// sends it one prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace zur::adapters {

// "-p", "--resume=<id>", "--output-format", "text", "--", prompt. The id is
// glued to its option and the prompt stands after "--", so neither can be
// read as an option of its own: a prompt "-h" or "--version" reaches the
// model as text, and an id "-c" does not become "--continue" (which would
// send the prompt into another conversation).
std::vector<std::string> claude_print_args(std::string_view session_id, std::string_view prompt);

// The command for `program`, run in `workspace_path` when that names an
// existing folder (given untrimmed, checked trimmed for blankness), else in
// this program's own folder.
platform::StartOptions claude_print_command(std::string program, std::string_view session_id,
                                            std::string_view workspace_path, std::string_view prompt);

}  // namespace zur::adapters
