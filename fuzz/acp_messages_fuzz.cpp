// The Agent Client Protocol client over an arbitrary stream of agent lines:
// requests are sent one after another, as a run does, each reading until its
// response while answering the agent's own requests. Properties: a request
// that succeeds was answered by a line holding its id; every line written is
// one JSON-RPC object with "jsonrpc" "2.0": our request or the answer to a
// handled agent request with an integer id, or an error reply echoing the
// agent's number or text id; the gathered assistant text only comes from
// "agent_message_chunk" notifications.
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/acp/acp_client.h"
#include "fuzz_support.h"
#include "util/outside_json.h"

using namespace zur;
using Json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::MemoryFile agent_output(input);
  fuzz::MemoryFile written;
  {
    adapters::AcpClient client({}, written.writer(), agent_output.reader(), {});
    for (const char* method : {"initialize", "authenticate", "session/load", "session/prompt"}) {
      auto result = adapters::acp_request(client, method, Json::object());
      if (!result) {
        ZUR_FUZZ_CHECK(!result.error().message().empty());
        break;
      }
      ZUR_FUZZ_CHECK(input.find("\"id\"") != std::string_view::npos);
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
