// The registry: its fixed order, lookups by exact id, and one-time building.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "adapters/registry.h"

namespace zur::adapters {
namespace {

// Adapter with an id and a status chosen by the test, so lookups can be checked over a list built
// here rather than over the built registry.
class StubAdapter : public AgentAdapter {
 public:
  // Keeps the id pointer as given, so the string must outlive the adapter, as the literals used
  // here do.
  StubAdapter(const char* id, AdapterStatus status) : id_(id), status_(status) {}
  std::string_view id() const override { return id_; }
  AdapterStatus adapter_status() const override { return status_; }
  // More records than any limit asks for, titled by their place.
  Result<sessions::SessionListing> session_listing() const override {
    // Holds a thousand places, 0 to 999. Each becomes a record whose title is its place in decimal
    // and whose tool is this adapter's id, so a test can tell which records were handed over and
    // in what order.
    std::vector<std::size_t> places(1000);
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    return sessions::listing_of<int>(
        std::move(places),
        [tool = id_](int&, std::size_t place) -> Result<std::optional<protocol::SessionRecord>> {
          return protocol::SessionRecord{.tool = tool, .title = std::to_string(place)};
        },
        false);
  }
  AdapterTask run_task(AdapterTaskInput) const override {
    return []() -> Result<AdapterTaskOutput> { return fail("not used"); };
  }

 private:
  const char* id_;
  AdapterStatus status_;
};

// Comparing the whole id list catches any reordering, addition or removal in the built registry.
TEST(AdapterRegistry, HoldsTheBuiltAdaptersInTheirFixedOrder) {
  const std::vector<std::string_view> order = {"codex",   "cursor",       "claude_code", "trae",
                                               "trae_cn", "trae_work_cn", "workbuddy"};
  std::vector<std::string_view> ids;
  for (const AgentAdapter* adapter : adapter_registry()) ids.push_back(adapter->id());
  EXPECT_EQ(ids, order);
}

TEST(AdapterRegistry, CodexCanAlwaysTakeAConversation) {
  const auto status = adapter_status_for(adapter_registry(), "codex");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->sessions_importable);
  EXPECT_TRUE(status->conversation_available);
  // Lookups by id are exact: a different letter case or a leading space finds nothing.
  EXPECT_FALSE(adapter_status_for(adapter_registry(), "Codex").has_value());
  EXPECT_FALSE(adapter_status_for(adapter_registry(), " codex").has_value());
}

// Eight threads call adapter_registry() together, and each stores the address of the registry's
// elements in its own slot; equal addresses show that all of them got the same built list.
TEST(AdapterRegistry, BuiltOnceWhenManyThreadsArriveTogether) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = adapter_registry().data(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(std::ranges::all_of(seen, [&](const void* p) { return p == seen[0]; }));
}

TEST(AdapterRegistry, LookupsOverAGivenList) {
  const StubAdapter open("open", {.sessions_importable = true, .conversation_available = true});
  const StubAdapter closed("closed", {.sessions_importable = false, .conversation_available = false});
  const AgentAdapter* const list[] = {&open, &closed};

  // find_adapter returns the adapter itself, matched by exact id, and nullptr when no id matches.
  EXPECT_EQ(find_adapter(list, "open"), &open);
  EXPECT_EQ(find_adapter(list, "OPEN"), nullptr);
  EXPECT_FALSE(adapter_status_for(list, "unknown").has_value());
  EXPECT_FALSE(adapter_status_for(list, "closed")->conversation_available);

  // Record by record: the adapter's listing hands its records over in
  // order, as many as the limit asks for.
  const auto listing = session_listing_for(list, "open");
  ASSERT_TRUE(listing.has_value());
  std::vector<std::string> streamed;
  const auto sink = [&streamed](protocol::SessionRecord&& record) { streamed.push_back(record.title); };
  // Of the thousand records, a limit of 500 hands over exactly 500, and a limit of 3 hands over
  // the first three, titled 0, 1 and 2.
  ASSERT_TRUE(sessions::each_listed_session(*listing, 500, sink).has_value());
  EXPECT_EQ(streamed.size(), 500u);
  streamed.clear();
  ASSERT_TRUE(sessions::each_listed_session(*listing, 3, sink).has_value());
  EXPECT_EQ(streamed, (std::vector<std::string>{"0", "1", "2"}));
  // An unknown id and a known adapter whose sessions are not importable fail with different
  // messages.
  EXPECT_EQ(session_listing_for(list, "unknown").error().message(), "unsupported session tool: unknown");
  EXPECT_EQ(session_listing_for(list, "closed").error().message(), "closed sessions cannot be imported");

  // And as reply text, each record as the JSON library would write it.
  std::vector<std::string> written;
  ASSERT_TRUE(sessions::each_listed_session_text(*listing, 2, [&written](protocol::BodyChunk&& json) {
                written.emplace_back(json.view());
              }).has_value());
  // The text path must give the same bytes as writing the tree for a record with only tool and
  // title set, so its defaults for every other field match too.
  EXPECT_EQ(written,
            (std::vector<std::string>{
                protocol::to_wire(protocol::session_record_to_json({.tool = "open", .title = "0"})),
                protocol::to_wire(protocol::session_record_to_json({.tool = "open", .title = "1"}))}));
}

}  // namespace
}  // namespace zur::adapters
