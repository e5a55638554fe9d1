// The Claude Code adapter: resumes the conversation in print mode and takes
// the printed answer; when nothing is printed (or the command runs out of
// time) it watches the transcript for the reply, and when none comes it ends
// with a notice that the message was sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "adapters/adapter.h"
#include "util/timing.h"

namespace zur::adapters {

struct ClaudeCodeLimits {
  // From the start of the print command; then it is killed.
  Clock::duration print = std::chrono::seconds(150);
  // The transcript watch ends without a reply once this much has passed.
  Clock::duration watch_window = std::chrono::seconds(180);
  Clock::duration watch_pause = std::chrono::seconds(2);
};

inline constexpr std::string_view kClaudeCodeNotice = "消息已发送到 Claude Code，请在本机终端查看完整回复。";

// Fails with "session_id and prompt are required", "Claude Code is not
// installed", "failed to start Claude Code" or a transcript reader's error.
// A command that exits with a non-zero code is a "failed" outcome whatever it
// printed: the CLI prints its API errors on standard output.
Result<AdapterTaskOutput> claude_code_adapter_task(AdapterTaskInput input,
                                                   const ClaudeCodeLimits& limits = {});

class ClaudeCodeAdapter final : public AgentAdapter {
 public:
  std::string_view id() const override { return "claude_code"; }
  // A conversation can be sent when the CLI is found.
  AdapterStatus adapter_status() const override;
  AdapterTask run_task(AdapterTaskInput input) const override;
  Result<sessions::SessionListing> session_listing() const override;
};

}  // namespace zur::adapters
