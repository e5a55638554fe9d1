// Where the desktop applications' chat commands and the Claude Code and
// Cursor agent programs are: environment overrides first, then the folders
// their installers use, then PATH. Nothing is cached: every call looks again.
// A candidate counts when the file system reports it (links followed; a file
// or a folder); none of these ever fails, a source that cannot be read only
// moves the search on.
#pragma once

#include <optional>
#include <string>

namespace zur::adapters {

std::optional<std::string> find_trae_executable();
std::optional<std::string> find_trae_cn_executable();
// TRAE SOLO CN, whose work mode the "trae_work_cn" plugin drives.
std::optional<std::string> find_trae_solo_cn_executable();
std::optional<std::string> find_claude_executable();
std::optional<std::string> find_cursor_agent_executable();

}  // namespace zur::adapters
