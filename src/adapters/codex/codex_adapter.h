// The Codex adapter of the general sidecar: a prompt goes into a Codex
// conversation through an app-server turn, else a resumed exec run, else a
// fresh exec run, each under a deadline of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "adapters/adapter.h"
#include "adapters/codex/codex_app_server.h"

namespace zur::adapters {

struct CodexAdapterLimits {
  // Each counts from the start of its way, the program search included.
  Clock::duration app_server = std::chrono::seconds(180);
  Clock::duration exec_resume = std::chrono::seconds(300);
  Clock::duration exec_fresh = std::chrono::seconds(300);
  // The app-server turn's own limits; its deadline is set from app_server.
  AppServerLimits app_server_turn = {};
};

// Tries the three ways in order and yields the first reply (status
// "completed"). A resumed run that fails outright (a check, the start, a read,
// its deadline) ends the task with that error; the fresh run only follows one
// that gave no assistant text. When all three give none, the error names the
// three failures. After a reply of the first two ways the conversation is
// shown in the Codex application.
Result<AdapterTaskOutput> codex_adapter_task(AdapterTaskInput input, const CodexAdapterLimits& limits = {});

class CodexAdapter final : public AgentAdapter {
 public:
  std::string_view id() const override { return "codex"; }
  // A conversation can always be sent: a missing Codex program is reported
  // by the run itself, in words the user can act on.
  AdapterStatus adapter_status() const override {
    return {.sessions_importable = true, .conversation_available = true};
  }
  AdapterTask run_task(AdapterTaskInput input) const override;
  Result<sessions::SessionListing> session_listing() const override;
};

}  // namespace zur::adapters
