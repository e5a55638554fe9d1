// The WorkBuddy desktop agent's way in: finding a live agent for a
// conversation from the session files it writes, posting the prompt to it
// over HTTP and picking its reply up from the conversation's transcript.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter.h"
#include "util/timing.h"

namespace zur::adapters {

inline constexpr std::string_view kDesktopAgentSource = "workbuddy_gui_internal_agent";

struct WorkBuddyLimits {
  Clock::duration probe = std::chrono::seconds(3);  // each health probe, whole request
  Clock::duration post = std::chrono::seconds(15);  // the prompt post, whole request
  Clock::duration reply_window = std::chrono::seconds(180);
  Clock::duration reply_poll = std::chrono::milliseconds(500);
};

// The base URL an agent session file names ("endpoint", else "url" when
// "endpoint" is absent), trimmed and without trailing "/". Nothing when it is
// empty or not a local address: the prompt is posted only to http or https
// on a loopback host (127.0.0.0/8, [::1], localhost), never off the machine.
std::optional<std::string> desktop_agent_endpoint(const nlohmann::json& session_file);

// Whether `url` is http(s)://<loopback host>[:port][/...], with no user part.
bool is_loopback_http_url(std::string_view url);

// "lastHeartbeat" when it is an unsigned integer, else 0.
std::uint64_t desktop_agent_heartbeat(const nlohmann::json& session_file);

// Probes every agent session file of the conversation (in listing order) and
// yields the endpoint of the healthy one with the newest heartbeat, the
// earlier one on a tie; nothing when none answers.
std::optional<std::string> find_desktop_agent(const std::string& session_id,
                                              const WorkBuddyLimits& limits = {});

// Posts the prompt to the agent and waits for a new assistant reply in the
// transcript. Nothing when any step fails: there is no transcript, the post
// fails or is refused, or no new reply shows up within the window.
std::optional<AdapterTaskOutput> run_desktop_agent_path(const std::string& endpoint,
                                                        const std::string& session_id,
                                                        const std::string& prompt,
                                                        const WorkBuddyLimits& limits = {});

}  // namespace zur::adapters
