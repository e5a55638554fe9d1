// The registry of the seven adapters, its lookups by plugin id, and the end of
// their background work.
#include "adapters/registry.h"

#include "adapters/acp/stderr_echo.h"
#include "adapters/claude_code/claude_code_adapter.h"
#include "adapters/codex/codex_adapter.h"
#include "adapters/cursor/cursor_adapter.h"
#include "adapters/trae/trae_adapter.h"
#include "adapters/workbuddy/workbuddy_adapter.h"

namespace zur::adapters {
namespace {

// The adapters in their fixed order: codex, cursor, claude_code, trae,
// trae_cn, trae_work_cn, workbuddy.
std::vector<const AgentAdapter*> build_registry() {
  static const CodexAdapter codex;
  static const CursorAdapter cursor;
  static const ClaudeCodeAdapter claude_code;
  static const TraeAdapter trae;
  static const TraeCnAdapter trae_cn;
  static const TraeWorkAdapter trae_work;
  static const WorkBuddyAdapter workbuddy;
  return {&codex, &cursor, &claude_code, &trae, &trae_cn, &trae_work, &workbuddy};
}

}  // namespace

AdapterList adapter_registry() {
  // A function-local static is initialised exactly once, other threads waiting.
  static const std::vector<const AgentAdapter*> registry = build_registry();
  return registry;
}

const AgentAdapter* find_adapter(AdapterList registry, std::string_view name) {
  for (const AgentAdapter* adapter : registry) {
    if (adapter->id() == name) return adapter;
  }
  return nullptr;
}

std::optional<AdapterStatus> adapter_status_for(AdapterList registry, std::string_view name) {
  const AgentAdapter* adapter = find_adapter(registry, name);
  if (adapter == nullptr) return std::nullopt;
  return adapter->adapter_status();
}

Result<sessions::SessionListing> session_listing_for(AdapterList registry, std::string_view tool) {
  const AgentAdapter* adapter = find_adapter(registry, tool);
  if (adapter == nullptr) return fail("unsupported session tool: {}", tool);
  if (!adapter->adapter_status().sessions_importable) {
    return fail("{} sessions cannot be imported", adapter->id());
  }
  return adapter->session_listing();
}

void finish_background_work(Clock::duration bound) { finish_agent_stderr_echoes(bound); }

}  // namespace zur::adapters
