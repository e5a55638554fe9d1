// Workspace paths that agents encode into the names of their project
// folders: "c-Users-me-app" stands for C:\Users\me\app.
#pragma once

#include <string>
#include <string_view>

namespace zur::sessions {

// Splits the name at every "-" (empty pieces kept). With two pieces or more:
// the first piece upper-cased (full Unicode case mapping, the whole piece),
// ":\", then the other pieces joined with "\". Without a "-" the name itself.
// "c--Users-me" gives "C:\\Users\me"; "app" gives "app".
std::string decode_dashed_folder_name(std::string_view name);

// Full Unicode upper-casing of valid UTF-8 text ("ß" becomes "SS").
std::string unicode_upper(std::string_view text);

}  // namespace zur::sessions
