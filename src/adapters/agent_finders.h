// Where the desktop applications' chat commands and the Claude Code and
// Cursor agent programs are: environment overrides first, then the folders
// their installers use, then PATH. Nothing is cached: every call looks again.
// A candidate counts when the file system reports it (links followed; a file
// or a folder); none of these ever fails, a source that cannot be read only
// moves the search on.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zur::adapters {

std::optional<std::string> find_trae_executable();
std::optional<std::string> find_trae_cn_executable();
// TRAE SOLO CN, whose work mode the "trae_work_cn" plugin drives.
std::optional<std::string> find_trae_solo_cn_executable();
std::optional<std::string> find_claude_executable();
std::optional<std::string> find_cursor_agent_executable();

// The steps every finder is made of, for finders of another shape.
// The first variable that is set, valid Unicode, not empty and names an
// existing entry, as written.
std::optional<std::string> first_override(std::initializer_list<std::string_view> names);
// The first candidate that exists, as text.
std::optional<std::string> first_existing(const std::vector<std::filesystem::path>& candidates);

}  // namespace zur::adapters
