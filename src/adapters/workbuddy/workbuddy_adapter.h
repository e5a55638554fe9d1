// The WorkBuddy adapter: a prompt goes to the conversation's live desktop
// agent over HTTP, else through the CodeBuddy runtime of the installation,
// after whose reply the desktop program is started so the user sees it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter.h"
#include "adapters/workbuddy/desktop_agent.h"

namespace zur::adapters {

// The desktop agent path first; whenever it finds no agent or fails in any
// way, silently, the CodeBuddy runtime with the same input (so a prompt the
// agent took but never answered in time reaches the conversation twice).
// Fails with "session_id and prompt are required" when either is blank.
Result<AdapterTaskOutput> send_workbuddy(const std::string& session_id, const std::string& workspace_path,
                                         const std::string& prompt, const WorkBuddyLimits& limits = {});

// send_workbuddy, then the desktop program after a completed reply of the
// CodeBuddy runtime; the outcome is passed on unchanged.
Result<AdapterTaskOutput> workbuddy_adapter_task(AdapterTaskInput input, const WorkBuddyLimits& limits = {});

// Starts the first WorkBuddy program that exists (WORKBUDDY_BIN, then the
// profile's install, then the program-files ones) detached, every stream on
// the null device. A failed start is ignored and no later candidate tried.
void start_workbuddy_app();

class WorkBuddyAdapter final : public AgentAdapter {
 public:
  std::string_view id() const override { return "workbuddy"; }
  // A conversation can be sent when Node and the CodeBuddy script are found.
  AdapterStatus adapter_status() const override;
  AdapterTask run_task(AdapterTaskInput input) const override;
  // Its agents read files from the paths listed after the prompt.
  bool takes_attachments() const override { return true; }
  Result<sessions::SessionListing> session_listing() const override;
};

}  // namespace zur::adapters
