// The Agent Client Protocol client over an arbitrary stream of agent lines:
// requests are sent one after another, as a run does, each reading until its
// response while answering the agent's own requests. Properties: a request
// that succeeds was answered by a line with its id and the result it gives
// back; every line written is one JSON-RPC object with "jsonrpc" "2.0": our
// request or the answer to a handled agent request with an integer id, or an
// error reply echoing the agent's number or text id; the gathered assistant
// text only comes from "agent_message_chunk" notifications.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/acp/acp_client.h"
#include "fuzz_support.h"
#include "util/outside_json.h"

using namespace zur;
using Json = nlohmann::json;

namespace {

// Whether a line of the agent's output answers request `id` with `result`:
// an object without "method" or "error" whose "id" is that number, and whose
// "result" is the one the request gave (null when it has none).
bool holds_answer(std::string_view input, std::uint64_t id, const Json& result) {
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    const auto line = parse_outside_json(input.substr(0, lf));
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    if (!line || !line->is_object() || line->contains("method") || line->contains("error")) continue;
    const auto found = line->find("id");
    if (found == line->end() || !found->is_number_integer() || *found != Json(id)) continue;
    if (line->value("result", Json()) == result) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::MemoryFile agent_output(input);
  fuzz::MemoryFile written;
  {
    adapters::AcpClient client({}, written.writer(), agent_output.reader(), {});
    for (const char* method : {"initialize", "authenticate", "session/load", "session/prompt"}) {
      const std::uint64_t id = client.next_id.load();
      auto result = adapters::acp_request(client, method, Json::object());
      if (!result) {
        ZUR_FUZZ_CHECK(!result.error().message().empty());
        break;
      }
      ZUR_FUZZ_CHECK(holds_answer(input, id, *result));
      (void)adapters::acp_result_text(*result);
    }
    if (!client.assistant_text.empty()) ZUR_FUZZ_CHECK(input.find("agent_message_chunk") != input.npos);
  }
  const std::string all = written.contents();
  std::string_view rest = all;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    ZUR_FUZZ_CHECK(lf != std::string_view::npos);
    const auto line = parse_outside_json(rest.substr(0, lf));
    ZUR_FUZZ_CHECK(line.has_value() && line->is_object());
    ZUR_FUZZ_CHECK(line->value("jsonrpc", "") == "2.0");
    if (line->contains("method")) {
      // One of our own requests, numbered from 1.
      ZUR_FUZZ_CHECK(line->contains("id") && line->at("id").is_number_unsigned());
    } else if (line->contains("result")) {
      // A handled agent request is answered only for a non-negative integer id.
      ZUR_FUZZ_CHECK(line->contains("id") && line->at("id").is_number_unsigned());
    } else {
      // "Method not found" echoes whatever number or text the agent used.
      ZUR_FUZZ_CHECK(line->contains("error") && line->contains("id"));
      ZUR_FUZZ_CHECK(line->at("id").is_number() || line->at("id").is_string());
    }
    rest.remove_prefix(lf + 1);
  }
  return 0;
}
