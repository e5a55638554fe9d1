// The plain PATH search that the agent program finders share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zur::adapters {

// The first PATH folder holding an entry `name` (file or folder), joined with
// it; nothing when PATH is unset or no folder has it. Runs nothing.
std::optional<std::string> find_on_path(std::string_view name);

}  // namespace zur::adapters
