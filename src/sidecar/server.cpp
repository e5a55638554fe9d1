#include "sidecar/server.h"

#include <cstdio>

#include "platform/streams.h"
#include "protocol/framing.h"
#include "sidecar/dispatch.h"
#include "sidecar/plugin_id.h"

namespace zur::sidecar {
namespace {

// Takes the answer, so that its value tree is gone before the reply is written.
std::string reply_text(std::uint64_t id, Result<Answer> outcome) {
  if (!outcome) return protocol::to_wire(protocol::error_envelope(id, outcome.error().message()));
  if (auto* written = std::get_if<WrittenReply>(&*outcome)) return std::move(written->text);
  return protocol::to_wire(protocol::success_envelope(id, std::move(std::get<Json>(*outcome))));
}

}  // namespace

Result<void> run_sidecar(const std::optional<std::string>& default_plugin_id,
                         adapters::AdapterList registry) {
  ZUR_ASSIGN_OR_RETURN(auto plugin_id, select_plugin_id(default_plugin_id));
  ZUR_ASSIGN_OR_RETURN(auto capabilities, capabilities_for_plugin(registry, plugin_id));

  platform::BufferedReader in(platform::standard_input(), 8192);
  platform::WriteStream out = platform::standard_output();
  ServerState state{.registry = registry,
                    .plugin_id = std::move(plugin_id),
                    .capabilities = std::move(capabilities),
                    .tasks = {},
                    .out = &out};

  while (true) {
    auto body = protocol::read_frame(in);
    if (!body) {
      if (protocol::is_clean_end_of_input(body.error())) return {};
      return fail(body.error());
    }
    ZUR_ASSIGN_OR_RETURN(auto request, protocol::parse_json_rpc_request(*body));
    body->clear();
    body->shrink_to_fit();

    const std::string reply = reply_text(request.id, handle_request(state, request));
    ZUR_TRY(protocol::write_frame(out, reply));
    if (request.method == "shutdown") return {};
  }
}

int sidecar_main(const std::optional<std::string>& default_plugin_id, adapters::AdapterList registry) {
  auto outcome = run_sidecar(default_plugin_id, registry);
  if (outcome) return 0;
  // One write: an agent's echoed standard error may be written meanwhile.
  platform::write_standard_error(outcome.error().message() + "\n");
  return 1;
}

}  // namespace zur::sidecar
