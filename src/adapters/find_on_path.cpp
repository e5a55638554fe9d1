/*
 * Forwards the agent finders' PATH lookup to the platform search unchanged.
 */
#include "adapters/find_on_path.h"

#include "platform/path_search.h"

namespace zur::adapters {

std::optional<std::string> find_on_path(std::string_view name) { return platform::search_path(name); }

}  // namespace zur::adapters
