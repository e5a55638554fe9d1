// The fixed, ordered list of agent adapters and the lookups by plugin id.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/adapter.h"

namespace zur::adapters {

using AdapterList = std::span<const AgentAdapter* const>;

// The process-wide registry, built once on first use (safe when several
// threads reach it together) and never changed.
AdapterList adapter_registry();

// The first adapter whose id equals `name` byte for byte, or null.
const AgentAdapter* find_adapter(AdapterList registry, std::string_view name);

// The adapter's status, or nothing when no adapter has the id.
std::optional<AdapterStatus> adapter_status_for(AdapterList registry, std::string_view name);

// The listing of the adapter whose id is `tool`, read in either form by the
// free functions over a listing; "unsupported session tool: {}" for an
// unknown id and "{} sessions cannot be imported" for an adapter that does
// not list.
Result<sessions::SessionListing> session_listing_for(AdapterList registry, std::string_view tool);

}  // namespace zur::adapters
