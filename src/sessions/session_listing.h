// The machinery every agent's listing runs on: the files (or other items) of
// a listing read on a few threads, their records handed on strictly in
// order, each already written as reply JSON when the caller wants text.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/records.h"
#include "util/error.h"

namespace zur::sessions {

// Reads item `index` of a listing: its record, or nothing for an item that
// gives none. Each reading thread gets one of its own, so it may keep scratch
// state (a parser, buffers) from item to item.
using ReadListedItem = std::function<Result<std::optional<protocol::SessionRecord>>(std::size_t index)>;

struct SessionListing {
  // The items, in the order the listing hands their records on.
  std::size_t count = 0;
  // Makes one reading thread's reader; called on the caller's thread, and
  // never for a listing of no items (which may leave it empty).
  std::function<ReadListedItem()> make_reader;
  // Where several items give one session id, the first in order stands and
  // the later ones are passed over without counting towards the limit.
  bool first_of_each_id = false;
  // Every text of every record is known to be UTF-8 (the reader took them
  // from lines it checked), so writing them as reply text need not check
  // them again.
  bool texts_are_utf8 = false;
};

// The listing of `items`, read with `read(scratch, item)`, where each
// reading thread keeps a default-made Scratch of its own.
template <typename Scratch, typename Item, typename Read>
SessionListing listing_of(std::vector<Item> items, Read read, bool first_of_each_id) {
  auto shared = std::make_shared<const std::vector<Item>>(std::move(items));
  return {.count = shared->size(),
          .make_reader =
              [shared, read] {
                return ReadListedItem([shared, read, scratch = std::make_shared<Scratch>()](
                                          std::size_t index) { return read(*scratch, (*shared)[index]); });
              },
          .first_of_each_id = first_of_each_id};
}

// The records, in item order, handed to `sink` one at a time, at most
// `limit` of them (0 still gives up to one). The outcome is that of reading
// the items one after another: the first failing item in order fails the
// listing, and items past the one that completes the limit never change it.
// On an error the records handed over so far belong to a failed listing.
Result<void> each_listed_session(const SessionListing& listing, std::size_t limit,
                                 const protocol::SessionSink& sink);
// The same, each record handed over as its reply JSON, written on the
// reading threads.
Result<void> each_listed_session_text(const SessionListing& listing, std::size_t limit,
                                      const protocol::SessionTextSink& sink);
// The same records gathered into a list: an agent's discover_sessions.
Result<std::vector<protocol::SessionRecord>> discover_sessions(const SessionListing& listing,
                                                               std::size_t limit);
// The same for a listing that could not be made, whose error it gives.
Result<std::vector<protocol::SessionRecord>> discover_sessions(const Result<SessionListing>& listing,
                                                               std::size_t limit);

}  // namespace zur::sessions
