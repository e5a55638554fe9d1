// Finding a working Codex program and choosing the model, at the start of
// every Codex run. Nothing is cached: each call reads the environment and the
// file system again and probes its candidates again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/timing.h"

namespace zur::adapters {

// The names a Codex install goes by, in the order they are looked for.
inline constexpr std::string_view kCodexProgramNames[] = {"codex.cmd", "codex", "codex.exe"};
inline constexpr std::string_view kDefaultCodexModel = "gpt-5.4";

// ZURDEX_CODEX_MODEL when it is set, valid Unicode and not blank (untrimmed),
// else "gpt-5.4".
std::string codex_model();

// CODEX_BIN when an entry exists there and answers "--version" with exit code
// 0 (the value as given); else, name by name, the first PATH folder holding
// that name, when it passes the probe (a failing one moves on to the next
// name, not the next folder). Nothing when none qualifies.
// Every probe is bounded by `deadline`: once it has passed the probes fail
// and the search ends with nothing, so a way's deadline also covers a
// "--version" that never ends. A set `cancel` ends a probe in progress the
// same way (its process killed) and the search with nothing: a run that is
// cancelled, or a program shutting down, leaves no "--version" process behind.
std::optional<std::string> find_codex_executable(const Deadline& deadline = std::nullopt,
                                                 const CancelFlag& cancel = nullptr);

struct CodexSearch {
  std::optional<std::string> program;
  // The flag ended the search (a probe killed, or one not started): it did
  // not find out that Codex is missing.
  bool cancelled = false;
};
// find_codex_executable, also telling a search the flag cut short from one
// that found nothing.
CodexSearch search_codex_executable(const Deadline& deadline, const CancelFlag& cancel);

// Runs `program --version` (null device on every stream, no console window)
// and answers whether it started and exited with code 0. Without a deadline it
// waits as long as the program runs; with one a run still going then is killed
// and counts as a failure, as does a run still going when `cancel` is set.
bool probe_version(const std::string& program, const Deadline& deadline, const CancelFlag& cancel = nullptr);

}  // namespace zur::adapters
