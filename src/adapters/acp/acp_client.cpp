// The Agent Client Protocol session with the Cursor agent: start, requests, answers, outcome.
#include "adapters/acp/acp_client.h"

#include <utility>

#include "adapters/acp/stderr_echo.h"
#include "adapters/agent_finders.h"
#include "adapters/json_lookup.h"
#include "adapters/json_rpc_lines.h"
#include "platform/filesystem.h"
#include "protocol/records.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

using Json = nlohmann::json;

// What the agent's request gets as its result, for the requests that the run
// answers on the user's behalf. The run is unattended: permissions are
// granted once, plans accepted, questions skipped.
std::optional<Json> agent_request_result(const std::string& method) {
  if (method == "session/request_permission")
    return Json{{"outcome", {{"optionId", "allow-once"}, {"outcome", "selected"}}}};
  if (method == "cursor/create_plan") return Json{{"outcome", {{"outcome", "accepted"}}}};
  if (method == "cursor/ask_question")
    return Json{{"outcome", {{"outcome", "skipped"}, {"reason", "relay unattended"}}}};
  return std::nullopt;
}

void gather_chunk(AcpClient& client, const Json& message) {
  const std::string* kind = json_text_at(message, {"params", "update", "sessionUpdate"});
  if (kind == nullptr || *kind != "agent_message_chunk") return;
  if (const std::string* text = json_text_at(message, {"params", "update", "content", "text"}))
    client.assistant_text += *text;
}

// The request's limit ran out, while it waited for its response or while the
// agent would not take what we wrote.
Error request_timed_out() { return Error("cursor acp request timed out", ErrorKind::timeout); }

// Writes `message`, giving up at `deadline`: an agent that stops reading
// fails the request that writes, as an agent that stops answering does.
Result<void> write_within(AcpClient& client, const Json& message, const Deadline& deadline) {
  auto written = write_json_line(client.writer, message, deadline);
  if (!written && is_timeout(written.error())) return fail(request_timed_out());
  return written;
}

// A request or notification from the agent. The three requests the run knows
// are answered when their id is a non-negative integer; any other request
// gets "Method not found", so that an agent waiting for an answer goes on.
Result<void> handle_agent_message(AcpClient& client, const Json& message, const Deadline& deadline) {
  const std::string* method = json_text_at(message, {"method"});
  if (method != nullptr && *method == "session/update") gather_chunk(client, message);
  if (auto result = method != nullptr ? agent_request_result(*method) : std::nullopt) {
    const auto id = json_rpc_integer_id(message);
    if (!id) return {};
    return write_within(client, {{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(*result)}}, deadline);
  }
  const Json* id = json_rpc_reply_id(message);
  if (id == nullptr) return {};
  return write_within(client, method_not_found_reply(*id), deadline);
}

Json initialize_params() {
  return {
      {"clientCapabilities",
       {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
      {"clientInfo", {{"name", "zurdex"}, {"title", "Zurdex"}, {"version", "0.2.0"}}},
      {"protocolVersion", 1},
  };
}

Result<AdapterTaskOutput> hold_session(AcpClient& client, const std::string& external_session_id,
                                       const std::string& workspace_path, const std::string& prompt) {
  ZUR_TRY(acp_request(client, "initialize", initialize_params()));
  ZUR_TRY(
      acp_write_message(client, {{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}}));
  ZUR_TRY(acp_request(client, "authenticate", {{"methodId", "cursor_login"}}));

  const std::string cwd = resolve_working_folder(workspace_path);
  std::string session_id = external_session_id;
  std::string source = "cursor_acp_session_load";
  auto loaded =
      acp_request(client, "session/load",
                  {{"cwd", cwd}, {"mcpServers", Json::array()}, {"sessionId", external_session_id}});
  if (!loaded) {
    // Any failure to load leads to a new conversation; its error is not kept.
    ZUR_ASSIGN_OR_RETURN(auto created,
                         acp_request(client, "session/new", {{"cwd", cwd}, {"mcpServers", Json::array()}}));
    const std::string* id = json_text_at(created, {"sessionId"});
    if (id == nullptr) return fail("session/new response missing sessionId");
    session_id = *id;
    source = "cursor_acp_session_new";
  }

  // What came while the conversation was loaded (its replay) is no part of the reply.
  client.assistant_text.clear();
  ZUR_ASSIGN_OR_RETURN(auto result,
                       acp_request(client, "session/prompt",
                                   {{"prompt", Json::array({{{"text", prompt}, {"type", "text"}}})},
                                    {"sessionId", session_id}}));

  std::optional<std::string> text = acp_result_text(result);
  if (!text && !is_blank(client.assistant_text)) text = std::move(client.assistant_text);
  if (!text) return fail("cursor acp completed without assistant text");
  return AdapterTaskOutput{
      .status = "completed", .final_text = std::move(*text), .source = std::move(source), .error = {}};
}

}  // namespace

AcpClient::AcpClient(platform::Child child_in, platform::WriteStream writer_in, platform::ReadStream output,
                     AcpLimits limits_in)
    : child(std::move(child_in)),
      writer(std::move(writer_in)),
      reader(std::move(output), 8192),
      limits(limits_in) {}

AcpClient::~AcpClient() {
  // Closing its standard input is the agent's only sign that the run is over.
  writer.close();
  reader.stream().close();
  child.release();
}

Result<void> acp_write_message(AcpClient& client, const Json& message) {
  return write_within(client, message, deadline_after(client.limits.request_limit));
}

Result<std::optional<Json>> acp_read_message(AcpClient& client) {
  return read_json_line(client.reader, deadline_after(client.limits.read_slice),
                        "cursor agent acp closed stdout");
}

Result<Json> acp_request(AcpClient& client, std::string_view method, Json params) {
  const std::uint64_t id = client.next_id.fetch_add(1);
  ZUR_TRY(acp_write_message(
      client, {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}));
  const auto written = Clock::now();
  // Answers to the agent's requests are written within the same limit.
  const Deadline limit_end = written + client.limits.request_limit;
  for (;;) {
    if (Clock::now() - written > client.limits.request_limit) return fail(request_timed_out());
    ZUR_ASSIGN_OR_RETURN(auto message, acp_read_message(client));
    if (!message) continue;
    const Json& m = *message;
    // The two sides number their requests apart: an agent request may carry
    // the very id we wait for.
    if (m.is_object() && m.contains("method")) {
      ZUR_TRY(handle_agent_message(client, m, limit_end));
      continue;
    }
    if (json_rpc_integer_id(m) != id) continue;
    if (const Json* error = json_at(m, {"error"}))
      return fail("cursor acp error: {}", protocol::to_wire(*error));
    const Json* result = json_at(m, {"result"});
    return result != nullptr ? *result : Json(nullptr);
  }
}

std::optional<std::string> acp_result_text(const Json& result) {
  const Json* text = json_at(result, {"content", "text"});
  if (text == nullptr) text = json_at(result, {"message", "content"});
  if (text == nullptr || !text->is_string() || is_blank(text->get_ref<const std::string&>()))
    return std::nullopt;
  return text->get<std::string>();
}

std::string resolve_working_folder(std::string_view workspace_path) {
  const std::string_view trimmed = trim(workspace_path);
  if (!trimmed.empty()) return std::string(trimmed);
  auto current = platform::current_folder();
  if (!current) return ".";
  return platform::path_text(*current);
}

Result<AdapterTaskOutput> run_acp_session(const std::string& external_session_id,
                                          const std::string& workspace_path, const std::string& prompt,
                                          const AcpLimits& limits) {
  auto program = find_cursor_agent_executable();
  if (!program) return fail("cursor agent CLI not found; install Cursor CLI or set CURSOR_AGENT_BIN");
  auto started = platform::Child::start({
      .program = std::move(*program),
      .args = {"acp"},
      .stdin_mode = platform::Stdio::Pipe,
      .stdout_mode = platform::Stdio::Pipe,
      .stderr_mode = platform::Stdio::Pipe,
      .no_window = true,
      // The agent is let go, never killed: a dropped handle only reaps it. It
      // ends the session itself once its input closes, and may still be
      // writing the conversation's files then.
      .stop = platform::StopRule::Release,
      // Each session names the folder it works in.
      .needs_cwd = false,
  });
  if (!started) return fail(std::move(started.error()).context("failed to start agent acp"));
  auto writer = started->take_stdin();
  if (!writer) return fail("failed to open agent acp stdin");
  auto output = started->take_stdout();
  if (!output) return fail("failed to open agent acp stdout");
  if (auto agent_stderr = started->take_stderr()) start_agent_stderr_echo(std::move(*agent_stderr));

  AcpClient client(std::move(*started), std::move(*writer), std::move(*output), limits);
  return hold_session(client, external_session_id, workspace_path, prompt);
}

}  // namespace zur::adapters
