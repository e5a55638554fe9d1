// One app-server turn: the handshake, the turn, the server's requests and the outcome.
#include "adapters/codex/codex_app_server.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "adapters/codex/codex_executable.h"
#include "adapters/json_lookup.h"
#include "adapters/json_rpc_lines.h"
#include "protocol/records.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

using Json = nlohmann::json;

// What the server's request gets as its result, or nothing when the table
// has no answer for its method. The run is unattended, so approvals are
// granted for the session and anything that would need a person is declined.
std::optional<Json> server_request_result(const std::string& method) {
  if (method.ends_with("/requestApproval")) return Json{{"decision", "acceptForSession"}};
  if (method == "item/tool/call" || method == "tool/requestUserInput") return Json{{"outcome", "cancelled"}};
  return std::nullopt;
}

Json turn_start_params(const std::string& thread_id, const std::string& workspace_path,
                       const std::string& prompt) {
  return {
      {"threadId", thread_id},
      {"input", Json::array({{{"type", "text"}, {"text", prompt}}})},
      {"model", codex_model()},
      {"cwd", workspace_path},
      {"approvalPolicy", "never"},
      {"sandboxPolicy",
       {{"type", "workspaceWrite"},
        {"writableRoots", Json::array({workspace_path})},
        {"networkAccess", true}}},
  };
}

// Folds one notification into the text gathered so far.
void gather_turn_text(const Json& message, const std::string& method, std::string& turn_text) {
  if (method == "item/agentMessage/delta") {
    const Json* fragment = json_at(message, {"params", "delta"});
    if (fragment == nullptr) fragment = json_at(message, {"params", "text"});
    if (fragment != nullptr && fragment->is_string()) turn_text += fragment->get_ref<const std::string&>();
  } else if (method == "item/completed") {
    const std::string* type = json_text_at(message, {"params", "item", "type"});
    const std::string* text = json_text_at(message, {"params", "item", "text"});
    // The completed item carries the whole message; it replaces the deltas.
    if (type != nullptr && *type == "agentMessage" && text != nullptr) turn_text = *text;
  }
}

Result<void> open_conversation(AppServerClient& client, const std::string& thread_id,
                               const std::string& workspace_path, const std::string& prompt,
                               const Deadline& deadline) {
  Json client_info = {{"name", "zurdex"}, {"title", "Zurdex"}, {"version", "0.2.0"}};
  ZUR_TRY(app_server_request(client, "initialize", {{"clientInfo", std::move(client_info)}}, deadline));
  if (auto r = app_server_write_message(
          client, {{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}});
      !r) {
    return r;
  }
  ZUR_TRY(app_server_request(client, "thread/resume", {{"threadId", thread_id}}, deadline));
  ZUR_TRY(app_server_request(client, "turn/start", turn_start_params(thread_id, workspace_path, prompt),
                             deadline));
  return {};
}

}  // namespace

Result<void> app_server_write_message(AppServerClient& client, const Json& message) {
  return write_json_line(client.writer, message, client.deadline);
}

Result<Json> app_server_read_message(AppServerClient& client, const Deadline& deadline) {
  ZUR_ASSIGN_OR_RETURN(auto message,
                       read_json_line(client.reader, deadline, "codex app-server closed stdout"));
  if (!message) return fail(timeout_error());
  return std::move(*message);
}

Result<Json> app_server_request(AppServerClient& client, std::string_view method, Json params,
                                const Deadline& deadline) {
  const std::uint64_t id = client.next_id.fetch_add(1);
  Json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  ZUR_TRY(app_server_write_message(client, request));
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(auto message, app_server_read_message(client, deadline));
    if (json_rpc_integer_id(message) == id) {
      if (const Json* error = json_at(message, {"error"})) {
        return fail("app-server error: {}", protocol::to_wire(*error));
      }
      const Json* result = json_at(message, {"result"});
      return result != nullptr ? *result : Json(nullptr);
    }
    ZUR_TRY(app_server_handle_server_request(client, message));
  }
}

Result<void> app_server_handle_server_request(AppServerClient& client, const Json& message) {
  const std::string* method = json_text_at(message, {"method"});
  if (method == nullptr) return {};
  if (auto result = server_request_result(*method)) {
    auto id = json_rpc_integer_id(message);
    if (!id) return {};
    return app_server_write_message(client,
                                    {{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(*result)}});
  }
  // Any other request still gets its answer, an error, so that the server
  // does not hold the turn waiting for one.
  const Json* id = json_rpc_reply_id(message);
  if (id == nullptr) return {};
  return app_server_write_message(client, method_not_found_reply(*id));
}

std::string app_server_turn_error_text(const Json& message) {
  const Json* text = json_at(message, {"params", "turn", "error", "message"});
  if (text == nullptr) text = json_at(message, {"params", "error", "message"});
  if (text != nullptr && text->is_string()) return text->get<std::string>();
  const Json* error = json_at(message, {"params", "turn", "error"});
  if (error == nullptr) error = json_at(message, {"params", "error"});
  if (error != nullptr) return protocol::to_wire(*error);
  return "completed without assistant text";
}

Result<AdapterTaskOutput> run_app_server_turn(const std::string& thread_id, const std::string& workspace_path,
                                              const std::string& prompt, const AppServerLimits& limits) {
  auto program = find_codex_executable(limits.deadline);
  if (!program) {
    if (passed(limits.deadline)) return fail(timeout_error());
    return fail("codex command not found");
  }
  auto started = platform::Child::start({
      .program = std::move(*program),
      .args = {"app-server"},
      .stdin_mode = platform::Stdio::Pipe,
      .stdout_mode = platform::Stdio::Pipe,
      // Nothing reads the server's diagnostics, so they must not fill a pipe.
      .stderr_mode = platform::Stdio::Null,
      .no_window = true,
      // Behind a launcher (npm's Node script, cmd.exe) the server is the
      // launcher's child: the turn's end must end it too.
      .stop = platform::StopRule::KillTree,
      // Each turn names the folder it works in.
      .needs_cwd = false,
  });
  if (!started) return fail(std::move(started.error()).context("failed to start codex app-server"));
  auto writer = started->take_stdin();
  if (!writer) return fail("failed to open app-server stdin");
  auto output = started->take_stdout();
  if (!output) return fail("failed to open app-server stdout");
  // From here on every return drops the client, which kills the server.
  AppServerClient client{.child = std::move(*started),
                         .writer = std::move(*writer),
                         .reader = platform::LineReader(std::move(*output)),
                         .deadline = limits.deadline};

  ZUR_TRY(open_conversation(client, thread_id, workspace_path, prompt, limits.deadline));

  const auto turn_started = Clock::now();
  std::string turn_text;
  for (;;) {
    if (Clock::now() - turn_started > limits.turn_limit) return fail("codex app-server turn timed out");
    Deadline slice = Clock::now() + limits.read_slice;
    if (limits.deadline) slice = std::min(*slice, *limits.deadline);
    auto message = app_server_read_message(client, slice);
    if (!message) {
      // A slice that ran out only means the server is quiet; the partial
      // line stays in the reader. The caller's own deadline ends the turn.
      if (is_timeout(message.error()) && !passed(limits.deadline)) continue;
      return fail(std::move(message.error()));
    }
    const std::string* method = json_text_at(*message, {"method"});
    if (method != nullptr && *method == "turn/completed") {
      if (is_blank(turn_text))
        return fail("codex app-server turn failed: {}", app_server_turn_error_text(*message));
      break;
    }
    if (method != nullptr) gather_turn_text(*message, *method, turn_text);
    ZUR_TRY(app_server_handle_server_request(client, *message));
  }
  return AdapterTaskOutput{
      .status = "completed", .final_text = std::move(turn_text), .source = "codex_app_server", .error = {}};
}

}  // namespace zur::adapters
