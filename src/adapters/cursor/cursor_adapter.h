// The Cursor adapter of the general sidecar: a prompt goes into a Cursor
// conversation through an Agent Client Protocol session, else through the
// agent's print mode under a time limit of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/acp/acp_client.h"
#include "adapters/adapter.h"
#include "adapters/cursor/cursor_login.h"

namespace zur::adapters {

struct CursorLimits {
  AcpLimits acp = {};
  // The print-mode run, counted from just before its child is started.
  Clock::duration print = std::chrono::seconds(300);
};

// The text shown for a print-mode failure: a hint to log in when the agent
// said it needs one ("Authentication required", "Not logged in"), else the
// text itself.
std::string cursor_login_hint(std::string_view error_text);

// The ACP session, else print mode. A print-mode reply names the ACP failure
// in its source; when both fail the error names both.
Result<AdapterTaskOutput> cursor_adapter_task(AdapterTaskInput input, const CursorLimits& limits = {});

class CursorAdapter final : public AgentAdapter {
 public:
  std::string_view id() const override { return "cursor"; }
  // The login check runs at every call (up to about 3 s).
  AdapterStatus adapter_status() const override {
    return {.sessions_importable = true, .conversation_available = cursor_agent_logged_in()};
  }
  AdapterTask run_task(AdapterTaskInput input) const override;
  Result<sessions::SessionListing> session_listing() const override;
};

}  // namespace zur::adapters
