// Looks one conversation of the served plugin up by its id, for "sessions/get".
#pragma once

#include <optional>
#include <string_view>

#include "adapters/registry.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::sidecar {

// The plugin's listing is read in its own order, up to the largest limit a
// listing takes, and the first record whose id equals `id` byte for byte
// wins. Fails as the listing fails (an unknown plugin, one whose
// sessions cannot be imported, a file that cannot be read, memory run out).
Result<std::optional<protocol::SessionRecord>> find_plugin_session_by_id(adapters::AdapterList registry,
                                                                         std::string_view plugin_id,
                                                                         std::string_view id);

}  // namespace zur::sidecar
