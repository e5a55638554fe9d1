// The process entry of zur-codex-adapter: serve standard input and output,
// then end with the exit code that says how serving ended.
#pragma once

namespace zur::codex_program {

// Exit code 0 after "shutdown". On a failure its message and a line feed go
// to standard error and the process ends at once with exit code 1, without
// waiting for the task runs still in progress.
[[noreturn]] void codex_adapter_main();

}  // namespace zur::codex_program
