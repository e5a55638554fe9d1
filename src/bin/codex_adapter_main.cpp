// zur-codex-adapter: the sidecar that serves the Codex plugin alone and runs
// its tasks concurrently.
#include "codex_program/server.h"

int main() { zur::codex_program::codex_adapter_main(); }
