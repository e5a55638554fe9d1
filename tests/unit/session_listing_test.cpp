// The machinery every listing runs on, over items that are no files: the
// record each item gives is written in the test's table.
#include "sessions/session_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/reply_text.h"
#include "sessions/read_in_order.h"

namespace zur::sessions {
namespace {

using protocol::SessionRecord;
using ::testing::ElementsAreArray;

// An item: "a" gives the record of session "a", "-" gives none, "!x" fails
// with the message "x".
SessionRecord record_of(const std::string& id) {
  return {.external_session_id = id, .tool = "t", .title = "title of " + id};
}

// `read` counts the items read by their index.
SessionListing listing_of_items(std::vector<std::string> items, bool first_of_each_id,
                                std::vector<std::atomic<int>>* read = nullptr) {
  std::vector<std::pair<std::size_t, std::string>> indexed;
  for (auto& item : items) indexed.emplace_back(indexed.size(), std::move(item));
  return listing_of<int>(
      std::move(indexed),
      [read](int&, const std::pair<std::size_t, std::string>& entry) -> Result<std::optional<SessionRecord>> {
        const auto& [index, item] = entry;
        if (read) ++(*read)[index];
        if (item == "-") return std::nullopt;
        if (item.starts_with('!')) return fail("{}", item.substr(1));
        return record_of(item);
      },
      first_of_each_id);
}

struct Case {
  std::string name;
  std::vector<std::string> items;
  bool first_of_each_id;
  std::size_t limit;
  std::vector<std::string> listed;  // the ids, or the one error message
  bool fails = false;
  // The items read: the first this many (all of them when 0).
  std::size_t read = 0;
};

const std::vector<Case> kCases = {
    {"every record in item order", {"a", "b", "c"}, false, 10, {"a", "b", "c"}},
    {"items without a record are passed over", {"-", "a", "-", "b"}, false, 10, {"a", "b"}},
    {"the limit stops the listing", {"a", "b", "c"}, false, 2, {"a", "b"}, false, 2},
    {"a limit of 1 reads one item", {"a", "b", "c"}, false, 1, {"a"}, false, 1},
    {"a limit of 0 still gives one", {"-", "a", "b"}, false, 0, {"a"}, false, 2},
    {"a repeated id counts again unless the first stands", {"a", "a", "b"}, false, 2, {"a", "a"}, false, 2},
    {"the first of each id stands, repeats do not count",
     {"a", "a", "b", "a", "c"},
     true,
     3,
     {"a", "b", "c"},
     false,
     5},
    {"the first failing item fails the listing", {"a", "!first", "b", "!second"}, false, 10, {"first"}, true},
    {"a failure past the limit changes nothing", {"a", "b", "!late"}, false, 2, {"a", "b"}, false, 2},
    {"a repeat does not reach past a failure", {"a", "a", "!late", "b"}, true, 2, {"late"}, true},
};

// What each form of the listing gives: the ids, or the error.
template <typename List>
std::vector<std::string> outcome(List list) {
  std::vector<std::string> ids;
  auto listed = list(ids);
  if (!listed) return {listed.error().message()};
  return ids;
}

TEST(SessionListing, EveryFormFollowsTheOrderTheLimitAndTheFirstFailure) {
  for (const Case& c : kCases) {
    // Many more items without a record, so that several threads read.
    std::vector<std::string> items = c.items;
    items.resize(items.size() + 40, "-");
    std::vector<std::atomic<int>> read(items.size());
    const SessionListing listing = listing_of_items(items, c.first_of_each_id, &read);
    std::vector<std::string> expected = c.listed;
    // Each form reads the items once; past the item that completes the
    // limit none is read at all, however many threads there are.
    const auto expect_read = [&](const char* form) {
      for (std::size_t i = 0; i < read.size(); ++i) {
        if (c.read != 0) {
          EXPECT_EQ(read[i].exchange(0), i < c.read ? 1 : 0) << c.name << ", " << form << ", item " << i;
        }
        read[i] = 0;
      }
    };
    EXPECT_THAT(outcome([&](std::vector<std::string>& ids) {
                  return each_listed_session(
                      listing, c.limit, [&](SessionRecord&& r) { ids.push_back(r.external_session_id); });
                }),
                ElementsAreArray(expected))
        << c.name;
    expect_read("records");
    EXPECT_THAT(outcome([&](std::vector<std::string>& ids) -> Result<void> {
                  auto records = discover_sessions(listing, c.limit);
                  if (!records) return fail(std::move(records.error()));
                  for (const auto& r : *records) ids.push_back(r.external_session_id);
                  return {};
                }),
                ElementsAreArray(expected))
        << c.name;
    expect_read("list");
    // The text form hands over each record exactly as the reply writes it.
    std::vector<std::string> texts = expected;
    if (!c.fails) {
      texts.clear();
      for (const auto& id : expected) {
        protocol::append_session_record(texts.emplace_back(), record_of(id));
      }
    }
    EXPECT_THAT(outcome([&](std::vector<std::string>& got) {
                  return each_listed_session_text(
                      listing, c.limit, [&](protocol::BodyChunk&& json) { got.emplace_back(json.view()); });
                }),
                ElementsAreArray(texts))
        << c.name;
    expect_read("texts");
  }
}

TEST(SessionListing, EachReadingThreadKeepsItsOwnScratch) {
  // A scratch that two threads shared would see a foreign thread id.
  struct Scratch {
    std::optional<std::thread::id> owner;
  };
  std::mutex mutex;
  std::map<std::thread::id, int> reads;
  bool shared = false;
  std::vector<int> items(200);
  const SessionListing listing = listing_of<Scratch>(
      items,
      [&](Scratch& scratch, int) -> Result<std::optional<SessionRecord>> {
        if (!scratch.owner) scratch.owner = std::this_thread::get_id();
        std::lock_guard lock(mutex);
        if (*scratch.owner != std::this_thread::get_id()) shared = true;
        ++reads[std::this_thread::get_id()];
        return std::nullopt;
      },
      false);
  ASSERT_TRUE(each_listed_session(listing, 500, [](SessionRecord&&) {}));
  EXPECT_FALSE(shared);
  EXPECT_LE(reads.size(), reader_count(items.size()));
  int total = 0;
  for (const auto& [thread, count] : reads) total += count;
  EXPECT_EQ(total, 200);
}

}  // namespace
}  // namespace zur::sessions
