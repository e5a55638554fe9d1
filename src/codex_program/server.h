// The Codex adapter program's start-up, serving and exit: the request loop
// both programs run (protocol/request_loop.h) with this program's methods and
// rules, then, after "shutdown" or a failure, the end of the task runs still
// in progress and the exit code that says how serving ended.
#pragma once

#include <chrono>
#include <cstddef>

#include "codex_program/stdout_writer.h"
#include "platform/buffered_reader.h"
#include "util/error.h"

namespace zur::codex_program {

// After "shutdown", how long the runs still in progress get to see their
// cancel flags, kill their Codex processes and end. Cancelled runs end within
// a fraction of a second; the bound is for a run held up outside Codex (a
// "--version" probe that never returns), which must not keep the program alive.
inline constexpr std::chrono::milliseconds kShutdownGrace{5000};
// At a fatal error, how long a message that a run is writing may take to be
// completed before the program exits anyway.
inline constexpr std::chrono::milliseconds kFatalWriteGrace{1000};

struct ServeEnd {
  // Runs that had not ended when the shutdown grace passed.
  std::size_t abandoned_runs = 0;
};

// Succeeds after answering "shutdown", with every run cancelled and, within
// the grace, ended. Fails on the first error of any kind, the end of input
// included; standard output is then already closed, so no run writes after
// the failure.
Result<ServeEnd> serve(platform::BufferedReader& input, const StdoutWriterRef& writer,
                       std::chrono::milliseconds shutdown_grace = kShutdownGrace);

// serve() over the process's standard input and output.
Result<ServeEnd> serve_stdio();

// The process entry of zur-codex-adapter around serve_stdio(). Exit code 0
// after "shutdown". On a failure its message and a line feed go to standard
// error and the process ends at once with exit code 1, without waiting for
// the task runs still in progress.
[[noreturn]] void codex_adapter_main();

}  // namespace zur::codex_program
