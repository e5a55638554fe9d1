// Every way of listing, read through the adapter's one listing.
#include "adapters/listing_adapter.h"

#include <utility>

namespace zur::adapters {

Result<std::vector<protocol::SessionRecord>> ListingAdapter::discover_sessions(std::size_t limit) const {
  auto listing = session_listing();
  if (!listing) return fail(std::move(listing.error()));
  return sessions::listed_sessions(*listing, limit);
}

Result<void> ListingAdapter::each_session(std::size_t limit, const SessionSink& sink) const {
  auto listing = session_listing();
  if (!listing) return fail(std::move(listing.error()));
  return sessions::each_listed_session(*listing, limit, sink);
}

Result<void> ListingAdapter::each_session_text(std::size_t limit, const SessionTextSink& sink) const {
  auto listing = session_listing();
  if (!listing) return fail(std::move(listing.error()));
  return sessions::each_listed_session_text(*listing, limit, sink);
}

}  // namespace zur::adapters
