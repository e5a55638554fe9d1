// The CodeBuddy runtime of a WorkBuddy installation run under Node: how the
// pair is found, how the prompt is run in print mode, and how its stream of
// JSON events and its exit code become the outcome.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/adapter.h"
#include "platform/process.h"
#include "util/error.h"

namespace zur::adapters {

inline constexpr std::string_view kCodeBuddySource = "workbuddy_cli_session";

struct WorkBuddyRuntime {
  std::string node;    // the Node program
  std::string script;  // the CodeBuddy script it runs
};

// Node from NODE_BIN, else "node.exe" then "node" on PATH; the script from
// WORKBUDDY_CODEBUDDY_BIN, else the WorkBuddy install folders (program files
// first, then the profile's), else "codebuddy" on PATH. Nothing unless both
// are found; the script is not looked for without Node.
std::optional<WorkBuddyRuntime> find_workbuddy_runtime();

// The reply text of a message object: the "text" of its "output_text" and
// "text" parts joined with "\n", untrimmed; nothing when "content" is no
// array or the join is blank.
std::optional<std::string> workbuddy_message_text(simdjson::dom::element message);

// What a run has gathered from the runtime's output.
struct CodeBuddyTexts {
  std::vector<std::string> replies;  // in arrival order
  std::vector<std::string> errors;   // error events and standard error lines, interleaved as they came
  // The runtime repeats the reply in its closing "result" event; when that
  // event carries a text, it is the reply (trimmed), not the joined replies.
  std::optional<std::string> result_text;
  // A "result" event with "is_error": true: the run failed whatever the exit
  // code, and this is its own error text when it gave one.
  bool result_failed = false;
  std::optional<std::string> result_error;
};

// Sorts one stream event into the texts; events of other types, or of no
// type, change nothing.
void workbuddy_event_text(simdjson::dom::element event, CodeBuddyTexts& texts);

// One standard output line (blank and non-JSON lines change nothing) and one
// standard error line (kept as read unless blank).
void take_codebuddy_stdout_line(simdjson::dom::parser& parser, const std::string& line,
                                CodeBuddyTexts& texts);
void take_codebuddy_stderr_line(std::string line, CodeBuddyTexts& texts);

// The outcome of a run whose process exited so.
AdapterTaskOutput codebuddy_outcome(const CodeBuddyTexts& texts, const platform::ExitStatus& exit,
                                    std::string_view session_id);

// Resumes the conversation in print mode: the prompt on standard input
// (never on the command line, where the runtime would read a leading "-" as
// an option or a bare word as a subcommand), the workspace added when it
// exists, the runtime's configuration folder set to the one the sessions are
// listed from. No time limit; the child is never killed.
Result<AdapterTaskOutput> run_codebuddy(const std::string& session_id, const std::string& workspace_path,
                                        const std::string& prompt);

}  // namespace zur::adapters
