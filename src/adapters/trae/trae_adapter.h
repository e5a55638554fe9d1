// The adapters of the "trae", "trae_cn" and "trae_work_cn" plugins: the
// application's chat command with the memory watch, and its session reader.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "adapters/adapter.h"
#include "adapters/trae/trae_chat.h"

namespace zur::adapters {

class TraeFamilyAdapter : public AgentAdapter {
 public:
  explicit TraeFamilyAdapter(const TraeChatMember& member) : member_(member) {}
  // The plugin id, which is also the records' tool.
  std::string_view id() const override { return member_.family->tool; }
  // A conversation can be sent when the application's program is found.
  AdapterStatus adapter_status() const override;
  AdapterTask run_task(AdapterTaskInput input) const override;
  Result<sessions::SessionListing> session_listing() const override;

 private:
  const TraeChatMember& member_;
};

class TraeAdapter final : public TraeFamilyAdapter {
 public:
  TraeAdapter() : TraeFamilyAdapter(kTraeChat) {}
};

class TraeCnAdapter final : public TraeFamilyAdapter {
 public:
  TraeCnAdapter() : TraeFamilyAdapter(kTraeCnChat) {}
};

// TRAE Work CN, the work mode of the TRAE SOLO CN application.
class TraeWorkAdapter final : public TraeFamilyAdapter {
 public:
  TraeWorkAdapter() : TraeFamilyAdapter(kTraeWorkChat) {}
};

}  // namespace zur::adapters
