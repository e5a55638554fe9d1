// Finding one conversation of the served plugin by id, through its listing.
#include "sidecar/session_lookup.h"

#include <utility>

#include "protocol/request_params.h"
#include "sessions/session_listing.h"

namespace zur::sidecar {

Result<std::optional<protocol::SessionRecord>> find_plugin_session_by_id(adapters::AdapterList registry,
                                                                         std::string_view plugin_id,
                                                                         std::string_view id) {
  // Only the first record with the id is kept; the others are dropped as
  // they come.
  return failing_on_exhausted_memory<std::optional<protocol::SessionRecord>>(
      [&]() -> Result<std::optional<protocol::SessionRecord>> {
        ZUR_ASSIGN_OR_RETURN(auto listing, adapters::session_listing_for(registry, plugin_id));
        std::optional<protocol::SessionRecord> found;
        ZUR_TRY(sessions::each_listed_session(listing, protocol::kMaxSessionLimit,
                                              [&](protocol::SessionRecord&& record) {
                                                if (!found && record.external_session_id == id)
                                                  found = std::move(record);
                                              }));
        return found;
      });
}

}  // namespace zur::sidecar
