// Finding a working Codex program: the override, then PATH, each candidate probed.
#include "adapters/codex/codex_executable.h"

#include <utility>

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

namespace {

enum class Probe { Passed, Failed, Cancelled };

Probe run_probe(const std::string& program, const Deadline& deadline, const CancelFlag& cancel) {
  if (is_set(cancel)) return Probe::Cancelled;
  if (passed(deadline)) return Probe::Failed;
  // The output is thrown away, so it goes to the null device rather than
  // into pipes that nobody would drain.
  auto child = platform::Child::start({
      .program = program,
      .args = {"--version"},
      .stdin_mode = platform::Stdio::Null,
      .stdout_mode = platform::Stdio::Null,
      .stderr_mode = platform::Stdio::Null,
      .no_window = true,
      // Behind a launcher the probe's real work runs in the launcher's child.
      .stop = platform::StopRule::KillTree,
      // Where a version is printed does not matter.
      .needs_cwd = false,
  });
  if (!child) return Probe::Failed;
  auto status = wait_for_exit(*child, deadline, cancel);
  // Nothing here means the deadline or the flag came first; dropping the
  // handle kills the process and what it started.
  if (status && *status) return (*status)->success() ? Probe::Passed : Probe::Failed;
  return status && is_set(cancel) ? Probe::Cancelled : Probe::Failed;
}

}  // namespace

bool probe_version(const std::string& program, const Deadline& deadline, const CancelFlag& cancel) {
  return run_probe(program, deadline, cancel) == Probe::Passed;
}

CodexSearch search_codex_executable(const Deadline& deadline, const CancelFlag& cancel) {
  const auto probed = [&](std::string candidate) -> std::optional<CodexSearch> {
    switch (run_probe(candidate, deadline, cancel)) {
      case Probe::Passed:
        return CodexSearch{.program = std::move(candidate)};
      case Probe::Cancelled:
        return CodexSearch{.cancelled = true};
      case Probe::Failed:
        break;
    }
    return std::nullopt;
  };
  if (auto bin = platform::env_text("CODEX_BIN"); bin && platform::exists(platform::path_from_text(*bin))) {
    if (auto found = probed(std::move(*bin))) return std::move(*found);
  }
  for (std::string_view name : kCodexProgramNames) {
    // Only the first folder that has the name is tried: a broken install
    // there is not papered over by a later folder.
    auto candidate = platform::search_path({name});
    if (!candidate) continue;
    if (auto found = probed(std::move(*candidate))) return std::move(*found);
  }
  return {};
}

std::optional<std::string> find_codex_executable(const Deadline& deadline, const CancelFlag& cancel) {
  return search_codex_executable(deadline, cancel).program;
}

}  // namespace zur::adapters
