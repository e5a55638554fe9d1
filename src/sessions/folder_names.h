// Workspace paths that agents encode into the names of their project
// folders ("c-Users-me-app" stands for C:\Users\me\app), each agent's way
// side by side, and the project name shown for a workspace path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zur::sessions {

// Cursor's way: splits the name at every "-" (empty pieces kept). With two pieces or more:
// the first piece upper-cased (full Unicode case mapping, the whole piece),
// ":\", then the other pieces joined with "\". Without a "-" the name itself.
// "c--Users-me" gives "C:\\Users\me"; "app" gives "app".
std::string decode_dashed_folder_name(std::string_view name);

// Claude Code's way: the separators and the drive's colon turned into "-",
// "C--Users-me-app" for C:\Users\me\app. Only a name that starts with an
// ASCII letter and "--" is decoded (the letter upper-cased, every later "-"
// read as a separator: a "-" that stood in a folder name cannot be told apart);
// any other name is given back as it is.
std::string decode_claude_code_folder_name(std::string_view name);

// Trae's way: leading "-" skipped, an ASCII letter, "-", and at least one more
// byte, every later "-" read as a separator ("c-Users-me-app" is
// C:\Users\me\app). Nothing for other names.
std::optional<std::string> decode_trae_folder_name(std::string_view name);

// The last component of a workspace path, "\" and "/" both separating and
// trailing separators ignored; nothing when it has none (a drive root,
// "/", or a path ending in "..").
std::optional<std::string_view> last_path_component(std::string_view workspace_path);

// The last component of a workspace path; the whole path when it has none.
std::string project_name_of(std::string_view workspace_path);

// The entry just below a folder named "projects" on the way up from
// `transcript` (the path itself first): the project folder an agent keeps the
// transcript in. Nothing when there is none.
std::optional<std::filesystem::path> project_folder_of(const std::filesystem::path& transcript);

// Full Unicode upper-casing of valid UTF-8 text ("ß" becomes "SS").
std::string unicode_upper(std::string_view text);

}  // namespace zur::sessions
