// Every way of listing, read through the adapter's one listing.
#include "adapters/listing_adapter.h"

#include <utility>

namespace zur::adapters {

// Each of the three builds a fresh listing through the derived class's session_listing, passes its
// error on unchanged, and hands `limit` to the sessions function as given.
Result<std::vector<protocol::SessionRecord>> ListingAdapter::discover_sessions(std::size_t limit) const {
  ZUR_ASSIGN_OR_RETURN(auto listing, session_listing());
  return sessions::listed_sessions(listing, limit);
}

// Hands each record to `sink` as it is read instead of collecting them all into a vector first.
Result<void> ListingAdapter::each_session(std::size_t limit, const SessionSink& sink) const {
  ZUR_ASSIGN_OR_RETURN(auto listing, session_listing());
  return sessions::each_listed_session(listing, limit, sink);
}

Result<void> ListingAdapter::each_session_text(std::size_t limit, const SessionTextSink& sink) const {
  ZUR_ASSIGN_OR_RETURN(auto listing, session_listing());
  return sessions::each_listed_session_text(listing, limit, sink);
}

}  // namespace zur::adapters
