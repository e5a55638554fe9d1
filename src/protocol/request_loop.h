// The request loop both programs run: one framed request read, decoded and
// answered after another, until "shutdown". Where the two programs differ
// they say so as data (LoopRules) and as their method tables; the entries
// that both answer alike are made here from each program's own sources.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/buffered_reader.h"
#include "protocol/framing.h"
#include "protocol/host_messages.h"
#include "protocol/records.h"
#include "util/error.h"

namespace zur::protocol {

// Both programs read standard input through a buffer of this size.
inline constexpr std::size_t kInputBufferBytes = 8192;

// A success reply already written out in full, for results too large to be
// worth building as a value tree (session listings): its text, or the
// chunks that make it up one after another.
struct WrittenReply {
  explicit WrittenReply(std::string text) { chunks.push_back(std::move(text)); }
  explicit WrittenReply(BodyChunks text) : chunks(std::move(text)) {}
  BodyChunks chunks;
};
// Answered as a JSON-RPC error with code -32000.
struct ErrorReply {
  std::string message;
};
// Nothing now: the run the method started writes the reply when it ends.
struct ReplyLater {};

// What a method yields: the result value, or one of the replies above.
using Answer = std::variant<Json, WrittenReply, ErrorReply, ReplyLater>;

// May move out of the request; a failure is dealt with by LoopRules.
using MethodHandler = std::function<Result<Answer>(JsonRpcRequest& request)>;
struct Method {
  std::string_view name;  // compared byte for byte
  MethodHandler handle;
};
using MethodTable = std::vector<Method>;

struct LoopRules {
  HeaderRule header_rule = HeaderRule::AnyCaseFirstQualifying;
  // The end of input before a header is complete ends the loop with success;
  // otherwise it fails the loop like any other read failure.
  bool end_of_input_ends_cleanly = true;
  // A method's failure becomes its error reply; otherwise it ends the loop.
  bool failures_are_answered = true;
};

// Serves until "shutdown" has been answered with {"ok": true} as the last
// frame, whatever its params, or until the input ends where the rules let
// it. A method not in the table is answered with "unsupported method: {}".
// Fails on a failure to read, decode or write, and on a method's failure
// that the rules do not answer.
Result<void> serve_requests(platform::BufferedReader& in, FrameSink& out, const MethodTable& methods,
                            const LoopRules& rules);

// The end of a program whose serving failed: the error's own message and
// "\n" on standard error, in one write. Returns the exit code, 1.
int report_fatal(const Error& error);

// "initialize" (the versions and the list) and "capabilities/list".
void add_capability_methods(MethodTable& table, std::vector<Capability> capabilities);

// "task/status": what `lookup` has stored, else the unknown status.
Method task_status_method(TaskLookup lookup);

// Hands each listed record's reply text to the sink, at most `limit`.
using SessionLister = std::function<Result<void>(std::size_t limit, const SessionTextSink& sink)>;
// "sessions/discover": the records written into the reply as they come, so a
// listing holds its reply text and little else. Fails as the lister fails.
Method session_listing_method(SessionLister list);

// The record whose id is `id`, if any.
using SessionFinder = std::function<Result<std::optional<SessionRecord>>(const std::string& id)>;
// "sessions/get" for params' "externalSessionId" (empty when it is no text):
// the record found, or null. Fails as the finder fails.
Method session_lookup_method(SessionFinder find);

}  // namespace zur::protocol
