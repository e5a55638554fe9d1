// One short conversation with the Cursor agent in its Agent Client Protocol
// mode ("agent acp"): JSON-RPC 2.0, one message per line, over the child's
// standard input and output. The run initializes, authenticates, loads the
// conversation (or creates one when that fails), sends the prompt and answers
// the agent's own requests unattended. The agent is never killed: when the
// run ends its pipes are closed, which is its only sign of the end, and its
// standard error goes on being echoed to ours until it ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/adapter.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/streams.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

struct AcpLimits {
  // A request fails once this long has passed since it was written and no
  // response came (the limit is looked at before every read).
  Clock::duration request_limit = std::chrono::seconds(600);
  // The longest wait for one line; a silent agent is looked at this often.
  Clock::duration read_slice = std::chrono::seconds(2);
};

// The connection to one agent child. Dropping it closes both pipes and lets
// the child go without killing it (on POSIX it is still reaped once it ends).
struct AcpClient {
  platform::Child child;
  platform::WriteStream writer;  // the agent's standard input
  platform::LineReader reader;   // the agent's standard output
  // Every agent_message_chunk text that came while a request waited.
  std::string assistant_text;
  std::atomic<std::uint64_t> next_id{1};
  AcpLimits limits;

  AcpClient(platform::Child child, platform::WriteStream writer, platform::ReadStream output,
            AcpLimits limits);
  AcpClient(const AcpClient&) = delete;
  AcpClient& operator=(const AcpClient&) = delete;
  ~AcpClient();
};

// Writes `message` as one compact line and flushes. An agent that does not
// take it within the request limit fails the write with "cursor acp request
// timed out".
Result<void> acp_write_message(AcpClient& client, const nlohmann::json& message);

// The next message, or nothing when no whole line came within one read slice
// (a partly arrived line is kept and completed by the next call). A blank
// line or the end of output fails with "cursor agent acp closed stdout".
Result<std::optional<nlohmann::json>> acp_read_message(AcpClient& client);

// Sends a request with the next id and yields its response's "result" (null
// when absent). A response with "error" fails with "cursor acp error: {}";
// no response within the request limit fails with "cursor acp request timed
// out". Meanwhile chunks of the reply are gathered and the agent's requests
// answered. A message with a "method" is always the agent's own request or
// notification, never the response, whatever its id.
Result<nlohmann::json> acp_request(AcpClient& client, std::string_view method, nlohmann::json params);

// The reply text of a "session/prompt" result: "/content/text", else (only
// when that is absent) "/message/content", when it is a non-blank string.
std::optional<std::string> acp_result_text(const nlohmann::json& result);

// The trimmed workspace path, else the current folder, else ".".
std::string resolve_working_folder(std::string_view workspace_path);

// The whole run; source "cursor_acp_session_load" when the conversation was
// loaded, "cursor_acp_session_new" when it was created.
Result<AdapterTaskOutput> run_acp_session(const std::string& external_session_id,
                                          const std::string& workspace_path, const std::string& prompt,
                                          const AcpLimits& limits = {});

}  // namespace zur::adapters
