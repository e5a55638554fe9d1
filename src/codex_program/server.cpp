// The Codex adapter program's serving: the shared loop with its rules, then the runs' end and the exit.
#include "codex_program/server.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "codex_program/methods.h"
#include "codex_program/task_context.h"
#include "codex_program/task_threads.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "protocol/request_loop.h"

namespace zur::codex_program {

Result<ServeEnd> serve(platform::BufferedReader& input, const StdoutWriterRef& writer,
                       std::chrono::milliseconds shutdown_grace) {
  const TaskContext context = make_task_context(writer);
  TaskThreads runs;
  const protocol::MethodTable methods = codex_methods(context, runs);
  // Succeeds only after "shutdown", whose reply closes the writer: no run
  // writes after it.
  if (auto answered = protocol::serve_requests(input, *writer, methods, kCodexLoopRules); !answered) {
    // The runs go on until the process exits, but write nothing more.
    writer->close(Clock::now() + kFatalWriteGrace);
    return fail(std::move(answered.error()));
  }
  // A cancelled run kills its Codex process and waits for it before it ends,
  // so every run that ends here leaves no process behind.
  return ServeEnd{.abandoned_runs = runs.cancel_all(Clock::now() + shutdown_grace)};
}

Result<ServeEnd> serve_stdio() {
  platform::BufferedReader input(platform::standard_input(), protocol::kInputBufferBytes);
  const auto writer = std::make_shared<StdoutWriter>(platform::standard_output());
  return serve(input, writer);
}

void codex_adapter_main() {
  auto served = serve_stdio();
  // Runs still in flight (after a fatal error, or held up past the shutdown
  // grace) never drop their handles: no Codex process this program started
  // may outlive it all the same.
  platform::end_owned_children();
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
