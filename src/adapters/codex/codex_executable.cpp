#include "adapters/codex/codex_executable.h"

#include "adapters/child_wait.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/path_search.h"
#include "platform/process.h"
#include "util/unicode.h"

namespace zur::adapters {

std::string codex_model() {
  if (auto model = platform::env_text("ZURDEX_CODEX_MODEL"); model && !is_blank(*model)) return *model;
  return std::string(kDefaultCodexModel);
}

bool probe_version(const std::string& program, const Deadline& deadline, const CancelFlag& cancel) {
  if (passed(deadline) || is_set(cancel)) return false;
  // The output is thrown away, so it goes to the null device rather than
  // into pipes that nobody would drain.
  auto child = platform::Child::start({
      .program = program,
      .args = {"--version"},
      .stdin_mode = platform::Stdio::Null,
      .stdout_mode = platform::Stdio::Null,
      .stderr_mode = platform::Stdio::Null,
      .no_window = true,
      .kill_on_drop = true,
      // Where a version is printed does not matter.
      .needs_cwd = false,
  });
  if (!child) return false;
  auto status = wait_for_exit(*child, deadline, cancel);
  // Nothing here means the deadline or the flag came first; dropping the
  // handle kills the process.
  return status && *status && (*status)->success();
}

std::optional<std::string> find_codex_executable(const Deadline& deadline, const CancelFlag& cancel) {
  if (auto bin = platform::env_text("CODEX_BIN")) {
    if (platform::exists(platform::path_from_text(*bin)) && probe_version(*bin, deadline, cancel)) return bin;
  }
  for (std::string_view name : kCodexProgramNames) {
    // Only the first folder that has the name is tried: a broken install
    // there is not papered over by a later folder.
    auto candidate = platform::search_path({name});
    if (candidate && probe_version(*candidate, deadline, cancel)) return candidate;
    if (is_set(cancel)) break;
  }
  return std::nullopt;
}

}  // namespace zur::adapters
