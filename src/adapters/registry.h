// The fixed, ordered list of agent adapters, the lookups by plugin id, and
// the end of the adapters' background work.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/adapter.h"
#include "util/timing.h"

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

// For the end of the process, which exits without unwinding: lets the work an
// adapter left running past its runs (the echo of an agent's standard error)
// write what has already reached it, and waits `bound` at most.
void finish_background_work(Clock::duration bound);

inline constexpr auto kBackgroundWorkFinishBound = std::chrono::seconds(1);

}  // namespace zur::adapters
