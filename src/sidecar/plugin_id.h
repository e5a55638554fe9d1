// Which integration plugin this process serves, from ZUR_PLUGIN_ID.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zur::sidecar {

// Trims Unicode white space and lower-cases ASCII letters only.
std::string normalise_plugin_id(std::string_view raw);

// ZUR_PLUGIN_ID when it is set to valid Unicode (an empty value too, which no
// adapter has); otherwise the default, or "ZUR_PLUGIN_ID is required".
Result<std::string> select_plugin_id(const std::optional<std::string>& default_plugin_id);

}  // namespace zur::sidecar
