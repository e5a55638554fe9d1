// The Codex adapter program's entry: serve, then end with the code that says how.
#include "codex_program/entry.h"

#include <cstdlib>

#include "codex_program/server.h"
#include "platform/process.h"
#include "protocol/request_loop.h"

namespace zur::codex_program {

void codex_adapter_main() {
  auto served = serve_stdio();
  // Runs still in flight (after a fatal error, or held up past the shutdown
  // grace) never drop their handles: no Codex process this program started
  // may outlive it all the same.
  platform::end_child_trees();
  // Runs in progress may still be inside a Codex run; the process ends
  // without unwinding them.
  if (!served) std::_Exit(protocol::report_fatal(served.error()));
  if (served->abandoned_runs != 0) {
    // A run held up outside Codex has a thread that never ends; returning
    // normally would wait for it, or destroy what it still uses.
    std::_Exit(0);
  }
  std::exit(0);
}

}  // namespace zur::codex_program
