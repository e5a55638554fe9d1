// Attachments are the adapter's to take: the capability list offers them and
// the prompt lists them exactly when the plugin's adapter says it takes them,
// whatever its id.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/registry.h"
#include "platform/filesystem.h"
#include "sidecar/conversation.h"
#include "sidecar/methods.h"
#include "support/temp_dir.h"

namespace zur::sidecar {
namespace {

using protocol::Capability;

// A fake adapter whose id and attachment answer are chosen per instance, so one id can be paired
// with either answer; it reports sessions importable and conversation available, and lists no
// sessions.
class StubAdapter final : public adapters::AgentAdapter {
 public:
  // Keeps the pointer, not a copy of the text, so the id must outlive the stub; the literals
  // passed here do.
  StubAdapter(const char* id, bool attachments) : id_(id), attachments_(attachments) {}
  std::string_view id() const override { return id_; }
  adapters::AdapterStatus adapter_status() const override {
    return {.sessions_importable = true, .conversation_available = true};
  }
  Result<sessions::SessionListing> session_listing() const override { return sessions::SessionListing{}; }
  adapters::AdapterTask run_task(adapters::AdapterTaskInput) const override {
    // The task it hands back fails with "not used" when called; no test here calls it.
    return []() -> Result<adapters::AdapterTaskOutput> { return fail("not used"); };
  }
  bool takes_attachments() const override { return attachments_; }

 private:
  const char* id_;
  bool attachments_;
};

TEST(SidecarAttachments, FollowTheAdapterNotItsId) {
  test::TempDir dir;
  const std::string file = dir.write("notes.txt", "x").string();
  // As the system gives it (on Windows in the \\?\ form).
  const std::string canonical = platform::path_text(*platform::canonical(platform::path_from_text(file)));
  // The refusing stub carries the id "workbuddy", the one built adapter the next test finds taking
  // attachments, so a pass shows the answer comes from takes_attachments and not from the id.
  const StubAdapter refusing("workbuddy", false);
  const StubAdapter taking("files", true);
  const adapters::AgentAdapter* const registry[] = {&refusing, &taking};

  struct Case {
    const adapters::AgentAdapter* adapter;
    bool offered;
    Result<std::string> composed;
  };
  // The taking case expects the prompt, a blank line, a heading line, then one "- " line per
  // attachment holding its canonical path; a null adapter fails just as a refusing one does.
  const std::vector<Case> cases = {
      {&refusing, false, fail("该智能体插件暂不支持附件")},
      {&taking, true, "hi\n\n用户已选择以下附件，请按需读取：\n- " + canonical},
      {nullptr, false, fail("该智能体插件暂不支持附件")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter ? c.adapter->id() : "no adapter");
    const auto composed = compose_prompt(c.adapter, "hi", {file});
    // Asserted so that the value or the error is read below only when both results are of the same
    // kind.
    ASSERT_EQ(composed.has_value(), c.composed.has_value());
    if (composed) {
      EXPECT_EQ(*composed, *c.composed);
    } else {
      EXPECT_EQ(composed.error().message(), c.composed.error().message());
    }
    // Without attachments every adapter gets the prompt as it came.
    EXPECT_EQ(compose_prompt(c.adapter, " hi\n", {}), " hi\n");
    // The capability lookup goes by id, which a null adapter does not have.
    if (c.adapter == nullptr) continue;
    const auto list = capabilities_for_plugin(registry, std::string(c.adapter->id()));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(std::ranges::find(*list, Capability::Attachments) != list->end(), c.offered);
  }
}

TEST(SidecarAttachments, OfTheBuiltAdaptersOnlyWorkBuddyTakesThem) {
  std::vector<std::string_view> taking;
  for (const adapters::AgentAdapter* adapter : adapters::adapter_registry()) {
    if (adapter->takes_attachments()) taking.push_back(adapter->id());
  }
  // Exactly one built adapter answers yes, and it is the one with this id.
  EXPECT_EQ(taking, std::vector<std::string_view>{"workbuddy"});
}

}  // namespace
}  // namespace zur::sidecar
