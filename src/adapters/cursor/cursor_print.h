// The Cursor agent's print mode ("--print --output-format stream-json"): the
// fallback when no Agent Client Protocol session could be held. One run of
// the command, its reply gathered from the JSON lines it prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

struct CursorPrintCommand {
  std::string program;
  std::vector<std::string> args;
  // False when the arguments name the folder the agent works in (--workspace).
  bool needs_cwd = true;
};

// The command line for one prompt. The prompt comes from outside, so "--"
// stands before it: a prompt that begins with "-" stays the prompt.
CursorPrintCommand cursor_print_command(std::string program, const std::string& external_session_id,
                                        const std::string& workspace_path, const std::string& prompt);

// The reply piece one standard output line carries: a line that is not JSON
// counts whole; of a JSON line the first non-empty string of "/text",
// "/delta", "/content", "/message/content", "/item/text", "/data/text".
std::optional<std::string> cursor_stream_text(std::string_view line);

// Runs the command (null standard input, both outputs read together, killed
// with every process it started when the run is abandoned, since the agent
// may run behind a launcher) and yields the pieces joined. Fails with the
// first error line without "WARN " (else the first, else the exit status)
// when the exit code is not 0, and with is_timeout() at `deadline`, the child
// killed.
Result<std::string> run_cursor_print(CursorPrintCommand command, const Deadline& deadline = {});

}  // namespace zur::adapters
