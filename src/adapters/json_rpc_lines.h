// Line-delimited JSON-RPC with a child process (the Codex app-server, the
// Agent Client Protocol agent): one compact JSON value per line, keys in
// ascending order, "\n" after each, flushed after every message.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/line_reader.h"
#include "platform/streams.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

// The message's "id" when it is a non-negative integer (not a fraction, not
// a text): the only ids that this side answers or matches.
std::optional<std::uint64_t> json_rpc_integer_id(const nlohmann::json& message);

// The message's "id" when JSON-RPC lets it be echoed in a reply: a number or a
// text (a null or missing id makes the message a notification, which gets no
// reply).
const nlohmann::json* json_rpc_reply_id(const nlohmann::json& message);

// The error reply to a request whose method this side has no answer for:
// {"error":{"code":-32601,"message":"Method not found"},"id":id,"jsonrpc":"2.0"}.
// A peer that waits for its answer then goes on instead of waiting in vain.
nlohmann::json method_not_found_reply(const nlohmann::json& id);

// Writes `message` as one compact line and flushes. A child that stops
// reading holds the write until `deadline` at most: then it fails with
// is_timeout().
Result<void> write_json_line(platform::WriteStream& writer, const nlohmann::json& message,
                             const Deadline& deadline);

// The next message; nothing when `deadline` passes before a whole line has
// come (the part already read stays in `reader` for the next call). A blank
// line or the end of output fails with `closed_message`; a line that is not
// UTF-8 or not JSON fails with the reader's or the parser's text.
Result<std::optional<nlohmann::json>> read_json_line(platform::LineReader& reader, const Deadline& deadline,
                                                     std::string_view closed_message);

}  // namespace zur::adapters
