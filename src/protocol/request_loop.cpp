// The request loop and the method entries both programs share.
#include "protocol/request_loop.h"

#include <utility>

#include "platform/standard_streams.h"
#include "protocol/json_rpc_request_decoder.h"
#include "protocol/reply_text.h"
#include "protocol/request_params.h"

namespace zur::protocol {
namespace {

// Scans the table front to back, so when two entries share a name the earlier one always answers;
// nullptr when none matches.
const Method* find_method(const MethodTable& methods, std::string_view name) {
  for (const Method& method : methods) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

// An unknown method is an error reply, not a failure, so it never ends the loop. A handler's
// failure becomes an ErrorReply with its message only when rules.failures_are_answered; otherwise
// it is returned and serve_requests stops on it.
Result<Answer> answer_request(const MethodTable& methods, JsonRpcRequest& request, const LoopRules& rules) {
  const Method* method = find_method(methods, request.method);
  if (method == nullptr) return ErrorReply{unsupported_method(request.method)};
  auto answer = method->handle(request);
  if (answer || !rules.failures_are_answered) return answer;
  return ErrorReply{answer.error().message()};
}

// Takes the answer, so that its value tree is gone before the reply is
// written. Nothing for a reply that comes later.
std::optional<BodyChunks> reply_text(std::uint64_t id, Answer answer) {
  // ReplyLater matches none of these branches and falls to nullopt, so nothing is written for that
  // request here.
  if (auto* result = std::get_if<Json>(&answer))
    return BodyChunks{to_wire(success_envelope(id, std::move(*result)))};
  if (auto* written = std::get_if<WrittenReply>(&answer)) return std::move(written->chunks);
  if (auto* error = std::get_if<ErrorReply>(&answer)) return BodyChunks{to_wire(error_envelope(id, error->message))};
  return std::nullopt;
}

// A single chunk that cannot be lent goes out as one frame from its view; anything else, such as a
// listing's page-block texts, is passed chunk by chunk without being joined.
Result<void> write_reply(FrameSink& out, const BodyChunks& body) {
  if (body.size() == 1 && !body.front().lendable()) return out.write_frame(body.front().view());
  return out.write_frame_chunks(body);
}

// The next request, or nothing when the input has ended where the rules
// let it end.
Result<std::optional<JsonRpcRequest>> next_request(platform::BufferedReader& in, const LoopRules& rules) {
  // A read failure ends the loop cleanly only when the rules allow it and the error is a clean end
  // of input; every other failure is returned.
  auto body = read_frame(in, rules.header_rule);
  if (!body) {
    if (rules.end_of_input_ends_cleanly && is_clean_end_of_input(body.error())) return std::nullopt;
    return fail(std::move(body).error());
  }
  ZUR_ASSIGN_OR_RETURN(auto request, parse_json_rpc_request(*body));
  return request;
}

}  // namespace

// Requests are answered strictly one after another. "shutdown" is checked before the table, so a
// table entry of that name is never called; its reply is written as the last frame and the loop
// then returns success.
Result<void> serve_requests(platform::BufferedReader& in, FrameSink& out, const MethodTable& methods,
                            const LoopRules& rules) {
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(auto request, next_request(in, rules));
    if (!request) return {};
    if (request->method == "shutdown") {
      return out.write_last_frame(to_wire(success_envelope(request->id, ok_answer())));
    }
    ZUR_ASSIGN_OR_RETURN(auto answer, answer_request(methods, *request, rules));
    if (auto text = reply_text(request->id, std::move(answer))) ZUR_TRY(write_reply(out, *text));
  }
}

int report_fatal(const Error& error) {
  // One write: an agent's echoed standard error may be written meanwhile.
  platform::write_standard_error(error.message() + "\n");
  return 1;
}

// The first lambda copies the list and the second moves it. The first push_back finishes before
// the second expression runs, so the copy is taken before the move empties the vector.
void add_capability_methods(MethodTable& table, std::vector<Capability> capabilities) {
  table.push_back({"initialize", [capabilities](JsonRpcRequest&) -> Result<Answer> {
                     return plugin_hello(capabilities);
                   }});
  table.push_back({"capabilities/list", [capabilities = std::move(capabilities)](JsonRpcRequest&) -> Result<Answer> {
                     return capabilities_to_json(capabilities);
                   }});
}

Method task_status_method(TaskLookup lookup) {
  return {"task/status", [lookup = std::move(lookup)](JsonRpcRequest& request) -> Result<Answer> {
            return task_status_answer(request.params, lookup);
          }};
}

// The limit is read from params before listing starts. The finished chunks go back as a
// WrittenReply, so reply_text passes them on without building a value tree. A lister failure comes
// back through listing_reply_text and is then treated by LoopRules.
Method session_listing_method(SessionLister list) {
  return {"sessions/discover", [list = std::move(list)](JsonRpcRequest& request) -> Result<Answer> {
            const std::size_t limit = session_limit(request.params);
            ZUR_ASSIGN_OR_RETURN(auto reply, listing_reply_text(request.id, [&](const SessionTextSink& sink) {
                                   return list(limit, sink);
                                 }));
            return WrittenReply{std::move(reply)};
          }};
}

// A missing or non-string externalSessionId reaches the finder as the empty id. No record found
// gives a null pointer, which lookup_reply_text writes as null.
Method session_lookup_method(SessionFinder find) {
  return {"sessions/get", [find = std::move(find)](JsonRpcRequest& request) -> Result<Answer> {
            ZUR_ASSIGN_OR_RETURN(auto found, find(text_param(request.params, "externalSessionId")));
            return WrittenReply{lookup_reply_text(request.id, found ? &*found : nullptr)};
          }};
}

}  // namespace zur::protocol
