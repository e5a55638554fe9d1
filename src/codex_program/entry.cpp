#include "codex_program/entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "codex_program/server.h"

namespace zur::codex_program {

void codex_adapter_main() {
  auto served = serve_stdio();
  if (!served) {
    const std::string line = served.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Runs in progress may still be inside a Codex run; the process ends
    // without unwinding them.
    std::_Exit(1);
  }
  if (served->abandoned_runs != 0) {
    // A run held up outside Codex has a thread that never ends; returning
    // normally would wait for it, or destroy what it still uses.
    std::_Exit(0);
  }
  std::exit(0);
}

}  // namespace zur::codex_program
