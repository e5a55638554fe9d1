// The general sidecar's start-up, then the shared request loop with its rules.
#include "sidecar/server.h"

#include "platform/buffered_reader.h"
#include "platform/standard_streams.h"
#include "platform/streams.h"
#include "protocol/framing.h"
#include "protocol/request_loop.h"
#include "sidecar/methods.h"
#include "sidecar/plugin_id.h"

namespace zur::sidecar {

Result<void> run_sidecar(const std::optional<std::string>& default_plugin_id,
                         adapters::AdapterList registry) {
  ZUR_ASSIGN_OR_RETURN(auto plugin_id, select_plugin_id(default_plugin_id));
  ZUR_ASSIGN_OR_RETURN(auto capabilities, capabilities_for_plugin(registry, plugin_id));

  platform::BufferedReader in(platform::standard_input(), protocol::kInputBufferBytes);
  platform::WriteStream out = platform::standard_output();
  protocol::StreamFrameSink frames(out);
  ServerState state{.registry = registry,
                    .plugin_id = std::move(plugin_id),
                    .capabilities = std::move(capabilities),
                    .tasks = {},
                    .out = &frames};
  return protocol::serve_requests(in, frames, sidecar_methods(state), kSidecarLoopRules);
}

int sidecar_main(const std::optional<std::string>& default_plugin_id, adapters::AdapterList registry) {
  auto outcome = run_sidecar(default_plugin_id, registry);
  // The process ends without unwinding: what an agent wrote to its standard
  // error before now is echoed first, and ahead of our own fatal line.
  adapters::finish_background_work(adapters::kBackgroundWorkFinishBound);
  return outcome ? 0 : protocol::report_fatal(outcome.error());
}

}  // namespace zur::sidecar
