// The time limits every adapter runs with when nothing smaller is passed in
// (the tests of each adapter pass small ones): the values the product ships,
// all in one table.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/acp/acp_client.h"
#include "adapters/claude_code/claude_code_adapter.h"
#include "adapters/codex/codex_adapter.h"
#include "adapters/codex/codex_app_server.h"
#include "adapters/codex/exec_runner.h"
#include "adapters/cursor/cursor_adapter.h"
#include "adapters/cursor/cursor_login.h"
#include "adapters/trae/trae_chat.h"
#include "adapters/workbuddy/desktop_agent.h"

namespace zur::adapters {
namespace {

using namespace std::chrono_literals;

// name labels a failing entry. value is read from a default-made limits struct, and shipped is the
// value the product is expected to use.
struct Limit {
  std::string_view name;
  std::chrono::nanoseconds value;
  std::chrono::nanoseconds shipped;
};

TEST(ProductionLimits, EveryDefaultIsTheShippedValue) {
  // Every struct is default-constructed with {}, so each entry checks the value used when no
  // caller passes a smaller one.
  const std::vector<Limit> limits = {
      {"ACP request", CursorLimits{}.acp.request_limit, 600s},
      {"ACP read slice", CursorLimits{}.acp.read_slice, 2s},
      {"Cursor print mode", CursorLimits{}.print, 300s},
      {"Cursor status command", CursorLoginLimits{}.status_limit, 3s},
      {"Claude Code print mode", ClaudeCodeLimits{}.print, 150s},
      {"Claude Code watch window", ClaudeCodeLimits{}.watch_window, 180s},
      {"Claude Code watch pause", ClaudeCodeLimits{}.watch_pause, 2s},
      {"Codex app-server way", CodexAdapterLimits{}.app_server, 180s},
      {"Codex exec resume way", CodexAdapterLimits{}.exec_resume, 300s},
      {"Codex fresh exec way", CodexAdapterLimits{}.exec_fresh, 300s},
      {"Codex adapter's app-server turn", CodexAdapterLimits{}.app_server_turn.turn_limit, 600s},
      {"Codex adapter's app-server read slice", CodexAdapterLimits{}.app_server_turn.read_slice, 2s},
      {"app-server turn", AppServerLimits{}.turn_limit, 600s},
      {"app-server read slice", AppServerLimits{}.read_slice, 2s},
      {"exec cancel poll", ExecLimits{}.cancel_poll, 80ms},
      {"Trae chat command", TraeChatLimits{}.command, 45s},
      {"Trae watch", TraeChatLimits{}.watch, 120s},
      {"Trae watch pause", TraeChatLimits{}.pause, 2s},
      {"WorkBuddy health probe", WorkBuddyLimits{}.probe, 3s},
      {"WorkBuddy post", WorkBuddyLimits{}.post, 15s},
      {"WorkBuddy reply window", WorkBuddyLimits{}.reply_window, 180s},
      {"WorkBuddy reply poll", WorkBuddyLimits{}.reply_poll, 500ms},
  };
  // chrono compares durations of different units exactly, so 600s equals 600'000'000'000ns, and
  // 80ms or 500ms need no conversion here.
  for (const Limit& limit : limits) EXPECT_EQ(limit.value, limit.shipped) << limit.name;
  // Runs that the caller bounds have no deadline of their own.
  EXPECT_EQ(AppServerLimits{}.deadline, std::nullopt);
  EXPECT_EQ(ExecLimits{}.deadline, std::nullopt);
}

}  // namespace
}  // namespace zur::adapters
