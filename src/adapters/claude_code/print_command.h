// The Claude Code command line that resumes a conversation in print mode and
// sends it one prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace zur::adapters {

// "-p", "--resume=<id>", "--output-format", "text": the prompt is not on
// the command line; Claude Code reads it from standard input, where it
// crosses neither the command interpreter that runs claude.cmd (which cannot
// carry a line break) nor the option parser (a prompt "--help" stays text).
// The id is glued to its option, so an id "-c" does not become "--continue"
// (which would send the prompt into another conversation).
std::vector<std::string> claude_print_args(std::string_view session_id);

// The command for `program`, run in `workspace_path` when that names an
// existing folder (given untrimmed, checked trimmed for blankness), else in
// this program's own folder.
platform::StartOptions claude_print_command(std::string program, std::string_view session_id,
                                            std::string_view workspace_path);

}  // namespace zur::adapters
