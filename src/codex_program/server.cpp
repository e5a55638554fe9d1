#include "codex_program/server.h"

#include <memory>
#include <string>
#include <utility>

#include "codex_program/codex_shared.h"
#include "codex_program/request_handler.h"
#include "codex_program/task_threads.h"
#include "protocol/framing.h"
#include "protocol/records.h"

namespace zur::codex_program {

namespace {

constexpr std::size_t kStdinBufferBytes = 8192;

Result<protocol::JsonRpcRequest> read_request(platform::BufferedReader& input) {
  ZUR_ASSIGN_OR_RETURN(auto body, protocol::read_frame(input, protocol::HeaderRule::ExactPrefixFirstLine));
  return protocol::parse_json_rpc_request(body);
}

// Reads and answers requests until "shutdown" has been answered.
Result<void> answer_requests(platform::BufferedReader& input, const CodexShared& shared, TaskThreads& runs) {
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(auto request, read_request(input));
    if (request.method == "shutdown") {
      // Closed together with this reply: no run writes after it.
      return write_response(*shared.writer, request.id, protocol::Json{{"ok", true}},
                            StdoutWriter::After::Close);
    }
    ZUR_TRY(handle_codex_request(std::move(request), shared, runs));
  }
}

}  // namespace

Result<ServeEnd> serve(platform::BufferedReader& input, const StdoutWriterRef& writer,
                       std::chrono::milliseconds shutdown_grace) {
  const CodexShared shared = make_codex_shared(writer);
  TaskThreads runs;
  if (auto answered = answer_requests(input, shared, runs); !answered) {
    // The runs go on until the process exits, but write nothing more.
    writer->close(Clock::now() + kFatalWriteGrace);
    return fail(std::move(answered.error()));
  }
  // A cancelled run kills its Codex process and waits for it before it ends,
  // so every run that ends here leaves no process behind.
  return ServeEnd{.abandoned_runs = runs.cancel_all(Clock::now() + shutdown_grace)};
}

Result<ServeEnd> serve_stdio() {
  platform::BufferedReader input(platform::standard_input(), kStdinBufferBytes);
  const auto writer = std::make_shared<StdoutWriter>(platform::standard_output());
  return serve(input, writer);
}

}  // namespace zur::codex_program
