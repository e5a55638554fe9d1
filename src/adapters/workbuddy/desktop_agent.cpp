// The WorkBuddy desktop agent path: finding the live agent, posting the prompt, the reply.
#include "adapters/workbuddy/desktop_agent.h"

#include <thread>
#include <utility>

#include "adapters/workbuddy/workbuddy_transcript.h"
#include "platform/file_streams.h"
#include "platform/filesystem.h"
#include "platform/http.h"
#include "sessions/workbuddy_reader.h"
#include "util/outside_json.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// "127.x.y.z" with four decimal parts of at most 255.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    // The three-digit cap keeps value at most 999, so it cannot overflow. "1270" reads as 127
    // followed by a stray "0", which then fails the "." check.
    while (digits < host.size() && host[digits] >= '0' && host[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(host[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    if (parts == 0 && value != 127) return false;
    host.remove_prefix(digits);
    ++parts;
    // A trailing dot as in "127.0.0." is refused, because the next pass finds no digits.
    if (host.empty()) return parts == 4;
    if (host.front() != '.' || parts == 4) return false;
    host.remove_prefix(1);
  }
}

// The whole file as text; a read failure counts as an empty text.
std::string read_small_file(const fs::path& path) {
  auto file = platform::open_file_for_reading(path);
  if (!file) return {};
  std::string text;
  char buffer[8192];
  while (true) {
    auto got = file->read_some(buffer);
    // A read that fails midway drops the text gathered so far, so a partly read file is handled
    // like an unreadable one.
    if (!got) return {};
    if (*got == 0) return text;
    text.append(buffer, *got);
  }
}

}  // namespace

bool is_loopback_http_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user part ("127.0.0.1@elsewhere") or a backslash could make the real
  // host another than the one read here.
  if (authority.find_first_of("@\\ \t\r\n") != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host must be exactly "[::1]", and whatever follows "]" is treated as the port.
  // "[::1]x" yields port "x", which the port check refuses.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (host != "[::1]") return false;
  } else {
    // The first colon splits host from port. An unbracketed "::1" leaves an empty host, which is
    // neither "localhost" nor an IPv4 address, so it is refused.
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (ascii_lower(host) != "localhost" && !is_loopback_ipv4(host)) return false;
  }
  if (port.empty()) return true;
  // A port must be ":" plus one to five digits. ":8080" has size 5 and passes; a bare ":" has size
  // 1 and fails.
  if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
  return port.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::string> desktop_agent_endpoint(const nlohmann::json& session_file) {
  if (!session_file.is_object()) return std::nullopt;
  // An "endpoint" of another type does not lead to "url".
  auto it = session_file.find("endpoint");
  if (it == session_file.end()) it = session_file.find("url");
  if (it == session_file.end() || !it->is_string()) return std::nullopt;
  std::string_view endpoint = trim(it->get_ref<const std::string&>());
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  if (endpoint.empty() || !is_loopback_http_url(endpoint)) return std::nullopt;
  return std::string(endpoint);
}

std::uint64_t desktop_agent_heartbeat(const nlohmann::json& session_file) {
  if (!session_file.is_object()) return 0;
  const auto it = session_file.find("lastHeartbeat");
  if (it == session_file.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A signed value counts only when it is positive; zero and negative values give 0, the same as a
  // missing key.
  const auto value = it->get<std::int64_t>();
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

std::optional<std::string> find_desktop_agent(const std::string& session_id, const WorkBuddyLimits& limits) {
  auto home = sessions::workbuddy_home();
  if (!home) return std::nullopt;
  const fs::path folder = *home / "sessions";
  // Without a sessions folder there is nothing to list, so no agent is found and no probe is sent.
  if (!platform::exists(folder)) return std::nullopt;
  auto entries = platform::list_directory(folder);
  if (!entries) return std::nullopt;

  std::optional<std::string> chosen;
  std::uint64_t chosen_heartbeat = 0;
  for (const auto& entry : *entries) {
    if (entry.path.extension() != fs::path(".json")) continue;
    auto file = parse_outside_json(read_small_file(entry.path));
    if (!file || !file->is_object()) continue;
    const auto id = file->find("sessionId");
    // Only a file whose "sessionId" is a string equal to session_id, byte for byte, is probed.
    if (id == file->end() || !id->is_string() || id->get_ref<const std::string&>() != session_id) continue;
    auto endpoint = desktop_agent_endpoint(*file);
    if (!endpoint) continue;
    auto status =
        platform::http_get(*endpoint + "/health", {.total_limit = limits.probe, .bypass_proxy = true});
    if (!status || !is_2xx(*status)) continue;
    // Every file is probed; a later one wins only with a newer heartbeat.
    const std::uint64_t heartbeat = desktop_agent_heartbeat(*file);
    // The first healthy file is taken whatever its heartbeat, even 0. With heartbeats A=5, B=5,
    // C=9 the result is C; with A=5 and B=5 alone it is A.
    if (!chosen || heartbeat > chosen_heartbeat) {
      chosen = std::move(*endpoint);
      chosen_heartbeat = heartbeat;
    }
  }
  return chosen;
}

std::optional<AdapterTaskOutput> run_desktop_agent_path(const std::string& endpoint,
                                                        const std::string& session_id,
                                                        const std::string& prompt,
                                                        const WorkBuddyLimits& limits) {
  // The transcript is found and read before posting. A missing or unreadable transcript returns
  // nothing without the agent ever receiving the prompt.
  const auto transcript = find_workbuddy_transcript(session_id);
  if (!transcript) return std::nullopt;
  // The baseline holds the replies already present, so an older assistant message is never
  // mistaken for the answer to this prompt.
  const auto baseline = read_workbuddy_transcript_reply(*transcript);
  if (!baseline) return std::nullopt;

  // The prompt came as JSON text, so it is UTF-8; replacing anything else
  // keeps the writer from throwing all the same.
  const std::string body =
      nlohmann::json{{"prompt", prompt}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto status = platform::http_post_json(endpoint + "/internal/agent", body,
                                         {.total_limit = limits.post, .bypass_proxy = true});
  // A transport failure and a non-2xx status both end the path, and the caller then moves on to
  // its next route.
  if (!status || !is_2xx(*status)) return std::nullopt;

  // A look that fails is only that look; so is one that caught a line being
  // written, whose text comes from the lines before it.
  const auto is_new_reply = [&baseline](const Result<TranscriptReply>& reply) {
    // A reply counts only if there are both more messages and a different last text. With baseline
    // count 3 and text "ok", a read of count 4 and text "ok" keeps the loop waiting.
    return reply && !reply->line_being_written && reply->count > baseline->count &&
           reply->last_text != baseline->last_text;
  };
  const auto start = Clock::now();
  while (true) {
    if (auto reply = read_workbuddy_transcript_reply(*transcript); is_new_reply(reply)) {
      return AdapterTaskOutput{.status = "completed",
                               .final_text = std::move(reply->last_text),
                               .source = std::string(kDesktopAgentSource),
                               .error = {}};
    }
    // The window is checked after each read, so at least one read happens even with a zero window.
    // The defaults, 180 s in 500 ms steps, give about 360 reads.
    if (Clock::now() - start >= limits.reply_window) return std::nullopt;
    std::this_thread::sleep_for(limits.reply_poll);
  }
}

}  // namespace zur::adapters
