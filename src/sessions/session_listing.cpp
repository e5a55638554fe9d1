// A listing read in order on a few threads, in either of its two forms.
#include "sessions/session_listing.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "protocol/reply_text.h"
#include "sessions/read_in_order.h"

namespace zur::sessions {
namespace {

using protocol::SessionRecord;

// A record already in its reply form.
struct WrittenRecord {
  // The id is kept beside the written JSON so that repeats can still be told apart after a record
  // has been turned into text.
  std::string id;
  protocol::BodyChunk json;
};

// The two overloads let list_in_order test for repeated ids in the same way whichever record form
// it carries.
const std::string& id_of(const SessionRecord& record) { return record.external_session_id; }
const std::string& id_of(const WrittenRecord& record) { return record.id; }

// Writes the record an item gave as reply text (on the reading threads).
Result<std::optional<WrittenRecord>> as_written(Result<std::optional<SessionRecord>>&& record,
                                                protocol::RecordTextWriter& writer) {
  if (!record) return fail(std::move(record.error()));
  if (!*record) return std::nullopt;
  return WrittenRecord{.id = (*record)->external_session_id, .json = writer.write(**record)};
}

template <typename T, typename Convert, typename Sink>
Result<void> list_in_order(const SessionListing& listing, std::size_t limit, Convert convert, Sink sink) {
  return failing_on_exhausted_memory<void>([&]() -> Result<void> {
    // Returning here before make_reader is ever called matters, because a listing of no items may
    // leave make_reader empty.
    if (listing.count == 0) return {};
    std::vector<ReadListedItem> readers;
    // Each reading thread gets its own reader, made here on the caller's thread. Convert receives
    // the reader's number, so no reader's scratch state is shared between threads.
    for (std::size_t r = 0; r < reader_count(listing.count); ++r) readers.push_back(listing.make_reader());
    std::unordered_set<std::string> seen;
    // Each item gives at most one record, so while `left` records are
    // missing no more than `left` further items can be needed.
    std::size_t left = std::max<std::size_t>(limit, 1);
    Result<void> outcome;
    // The item cap is reset after every delivered item. With limit 3 and two records kept, the
    // callback asks for one more item, so reading stops ahead once the limit is met.
    read_in_order<std::optional<T>>(
        listing.count, ItemsWanted{left},
        [&](std::size_t reader, std::size_t index) { return convert(reader, readers[reader](index)); },
        [&](Result<std::optional<T>>&& item) {
          // The first failing item in order stops further reading, and its error becomes the
          // outcome, whatever later items hold.
          if (!item) {
            outcome = fail(std::move(item.error()));
            return ItemsWanted{0};
          }
          // An item with no record, or a repeated id when first_of_each_id is set, is passed over
          // without lowering `left`. So ids a, a, b with limit 2 hand over a and b.
          if (*item && (!listing.first_of_each_id || seen.emplace(id_of(**item)).second)) {
            sink(std::move(**item));
            --left;
          }
          return ItemsWanted{left};
        });
    return outcome;
  });
}

}  // namespace

Result<void> each_listed_session(const SessionListing& listing, std::size_t limit,
                                 const protocol::SessionSink& sink) {
  return list_in_order<SessionRecord>(
      listing, limit,
      [](std::size_t, Result<std::optional<SessionRecord>>&& record) { return std::move(record); }, sink);
}

Result<void> each_listed_session_text(const SessionListing& listing, std::size_t limit,
                                      const protocol::SessionTextSink& sink) {
  // There is one writer per reading thread, indexed like the readers, so each writer is only ever
  // used by a single thread.
  std::vector<protocol::RecordTextWriter> writers(reader_count(listing.count),
                                                  protocol::RecordTextWriter(listing.texts_are_utf8));
  return list_in_order<WrittenRecord>(
      listing, limit,
      [&writers](std::size_t reader, Result<std::optional<SessionRecord>>&& record) {
        return as_written(std::move(record), writers[reader]);
      },
      [&sink](WrittenRecord&& record) { sink(std::move(record.json)); });
}

Result<std::vector<SessionRecord>> discover_sessions(const SessionListing& listing, std::size_t limit) {
  std::vector<SessionRecord> sessions;
  ZUR_TRY(each_listed_session(
      listing, limit, [&sessions](SessionRecord&& record) { sessions.push_back(std::move(record)); }));
  return sessions;
}

Result<std::vector<SessionRecord>> discover_sessions(const Result<SessionListing>& listing,
                                                     std::size_t limit) {
  // The listing's error is copied because the listing is const and cannot be moved from.
  if (!listing) return fail(listing.error());
  return discover_sessions(*listing, limit);
}

}  // namespace zur::sessions
