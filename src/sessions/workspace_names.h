// Names the readers derive from a workspace: the project name shown for a
// path, and the path that an agent encoded into a project folder's name.
#pragma once

#include <string>
#include <string_view>

namespace zur::sessions {

// The last component of a workspace path, "\" and "/" both separating and
// trailing separators ignored; the whole path when it has no last component
// (a root such as C:\ or /).
std::string project_name_of(std::string_view workspace_path);

// A Windows path from a folder name in which every "\" (and the drive's
// ":\") was written as "-": "c-Users-me-app" gives "C:\Users\me\app". The
// first piece is upper-cased; a name without "-" is returned as it is.
// Every "-" separates, so a folder name that held one cannot be told apart.
std::string windows_path_from_dashed_name(std::string_view name);

}  // namespace zur::sessions
