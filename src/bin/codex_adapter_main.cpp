// zur-codex-adapter: the sidecar that serves the Codex plugin alone and runs
// its tasks concurrently.
#include "codex_program/server.h"
#include "platform/process.h"

int main() {
  zur::platform::end_children_with_the_program();
  zur::codex_program::codex_adapter_main();
}
