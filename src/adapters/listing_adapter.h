// The base of the adapters whose session reader offers a listing: all three
// ways of listing read through it, on the listing's threads, so that a reply
// gets each record written as soon as it is read.
#pragma once

#include <cstddef>
#include <vector>

#include "adapters/adapter.h"
#include "sessions/session_listing.h"

namespace zur::adapters {

class ListingAdapter : public AgentAdapter {
 public:
  Result<std::vector<protocol::SessionRecord>> discover_sessions(std::size_t limit) const final;
  Result<void> each_session(std::size_t limit, const SessionSink& sink) const final;
  Result<void> each_session_text(std::size_t limit, const SessionTextSink& sink) const final;

 protected:
  // The reader's listing, made afresh at every call.
  virtual Result<sessions::SessionListing> session_listing() const = 0;
};

}  // namespace zur::adapters
