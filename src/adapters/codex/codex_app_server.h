// One turn through Codex's JSON-RPC server ("codex app-server"): resume the
// conversation, start a turn with the prompt, answer the server's requests
// automatically, gather the assistant's text until the turn completes.
// Every turn starts its own server process and kills it, with every process
// it started (a launcher's server), when the turn ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "adapters/adapter.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/streams.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

struct AppServerLimits {
  // The turn gives up this long after the server accepted "turn/start".
  Clock::duration turn_limit = std::chrono::seconds(600);
  // A silent server is looked at again this often, so the turn limit holds.
  Clock::duration read_slice = std::chrono::seconds(2);
  // The caller's limit for the whole turn (the start included); when it
  // passes the turn fails with is_timeout() and the server is killed.
  Deadline deadline;
};

// One connection to one app-server process. Line-delimited JSON-RPC: one
// compact JSON value per line, keys in ascending order.
struct AppServerClient {
  platform::Child child;         // killed when the client is dropped
  platform::WriteStream writer;  // the server's standard input
  platform::LineReader reader;   // the server's standard output
  std::atomic<std::uint64_t> next_id{1};
  // The turn's own deadline: a server that stops reading holds no write
  // beyond it.
  Deadline deadline{};
};

// Writes `message` as one compact line and flushes; fails with is_timeout()
// when the client's deadline passes first.
Result<void> app_server_write_message(AppServerClient& client, const nlohmann::json& message);
// The next message. A blank line or the end of output fails with "codex
// app-server closed stdout"; a line that is not JSON fails with the parser's
// text. At `deadline` it fails with is_timeout() and keeps a partly read line
// for the next call.
Result<nlohmann::json> app_server_read_message(AppServerClient& client, const Deadline& deadline = {});
// Sends a request with the next id and yields its response's "result" (null
// when absent); a response with "error" fails with "app-server error: {}".
// Other messages read meanwhile are handed to the server-request handler.
Result<nlohmann::json> app_server_request(AppServerClient& client, std::string_view method,
                                          nlohmann::json params, const Deadline& deadline = {});
// Answers an approval, tool-call or user-input request of the server (only
// for a non-negative integer id); any other request (a message with a method
// and an id that is a number or a text) gets the error "Method not found".
// Notifications and responses are left unanswered.
Result<void> app_server_handle_server_request(AppServerClient& client, const nlohmann::json& message);

// The text a "turn/completed" reports when the turn gathered no text.
std::string app_server_turn_error_text(const nlohmann::json& message);

// The whole turn; status "completed" and source "codex_app_server" on success.
Result<AdapterTaskOutput> run_app_server_turn(const std::string& thread_id, const std::string& workspace_path,
                                              const std::string& prompt, const AppServerLimits& limits = {});

}  // namespace zur::adapters
