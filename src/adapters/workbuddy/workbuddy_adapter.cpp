// The WorkBuddy adapter: the desktop agent, then the CodeBuddy runtime and the desktop program.
#include "adapters/workbuddy/workbuddy_adapter.h"

#include <filesystem>
#include <utility>

#include "adapters/agent_finders.h"
#include "adapters/workbuddy/codebuddy_runtime.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "sessions/workbuddy_reader.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;

// The desktop program's candidates, in the order they are tried.
std::vector<fs::path> app_candidates() {
  std::vector<fs::path> candidates;
  // WORKBUDDY_BIN is added without any check here; the existence check happens when the candidates
  // are picked in start_workbuddy_app.
  if (auto bin = platform::env_text("WORKBUDDY_BIN")) candidates.push_back(platform::path_from_text(*bin));
  if (const auto profile = platform::profile_folder())
    candidates.push_back(*profile / "AppData" / "Local" / "Programs" / "WorkBuddy" / "WorkBuddy.exe");
  // "ProgramFiles" is tried before "ProgramFiles(x86)", and a variable that is not set adds no
  // candidate.
  for (const std::string_view root : {"ProgramFiles", "ProgramFiles(x86)"}) {
    if (const auto folder = platform::env_path(root))
      candidates.push_back(*folder / "WorkBuddy" / "WorkBuddy.exe");
  }
  return candidates;
}

}  // namespace

Result<AdapterTaskOutput> send_workbuddy(const std::string& session_id, const std::string& workspace_path,
                                         const std::string& prompt, const WorkBuddyLimits& limits) {
  // The blank check comes first, so with a blank id or prompt nothing is probed, posted or run.
  if (is_blank(session_id) || is_blank(prompt)) return fail("session_id and prompt are required");
  if (const auto endpoint = find_desktop_agent(session_id, limits)) {
    // An empty result from the agent path falls through to run_codebuddy with the same arguments.
    // So does finding no agent at all.
    if (auto reply = run_desktop_agent_path(*endpoint, session_id, prompt, limits)) return std::move(*reply);
  }
  return run_codebuddy(session_id, workspace_path, prompt);
}

void start_workbuddy_app() {
  // Only the first program that exists is tried, whether it starts or not.
  const auto program = first_existing(app_candidates());
  if (!program) return;
  auto child = platform::Child::start({.program = *program,
                                       .args = {},
                                       .stdin_mode = platform::Stdio::Null,
                                       .stdout_mode = platform::Stdio::Null,
                                       .stderr_mode = platform::Stdio::Null,
                                       .no_window = true,
                                       // The desktop program is the user's: started
                                       // detached, it outlives the task and the sidecar.
                                       .stop = platform::StopRule::Release});
  // On POSIX it is still reaped.
  if (child) child->release();
}

Result<AdapterTaskOutput> workbuddy_adapter_task(AdapterTaskInput input, const WorkBuddyLimits& limits) {
  auto outcome = send_workbuddy(input.external_session_id, input.workspace_path, input.prompt, limits);
  // Only a completed reply whose source is the CodeBuddy runtime starts the program. A
  // desktop-agent reply, a non-completed status or a failure leaves it alone, and the outcome is
  // returned unchanged.
  if (outcome && outcome->status == "completed" && outcome->source == kCodeBuddySource) start_workbuddy_app();
  return outcome;
}

AdapterStatus WorkBuddyAdapter::adapter_status() const {
  // Conversation availability depends only on finding the runtime; whether a desktop agent is live
  // is not consulted here.
  return {.sessions_importable = true, .conversation_available = find_workbuddy_runtime().has_value()};
}

Result<sessions::SessionListing> WorkBuddyAdapter::session_listing() const {
  return sessions::workbuddy_session_listing();
}

AdapterTask WorkBuddyAdapter::run_task(AdapterTaskInput input) const {
  // The input is moved into the task, and nothing runs until the task is called. The call uses the
  // default WorkBuddyLimits.
  return [input = std::move(input)]() mutable { return workbuddy_adapter_task(std::move(input)); };
}

}  // namespace zur::adapters
