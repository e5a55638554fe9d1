// The two non-interactive Codex runs that a prompt can take: resuming a
// conversation, or starting a new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/codex/exec_runner.h"

namespace zur::adapters {

inline constexpr std::string_view kCodexNotFoundMessage =
    "本机未找到 Codex CLI。请安装 Codex，或在设置里改用模型对话";

// Checks (session id and prompt not blank, an entry at the workspace path, a
// Codex program found), then runs `exec ... resume -- <session id> -` with
// the prompt on standard input. The first failed check is the error and
// nothing is started. A search that outlives limits.deadline fails with
// is_timeout(). `cancel` stops a "--version" probe in progress, which makes
// the run a cancelled one ("interrupted" / "agent run cancelled": the search
// found out nothing), and then the Codex run; it never changes a failed
// check's error.
Result<ExecResult> run_codex_exec_resume(const std::string& session_id, const std::string& workspace_path,
                                         const std::string& prompt, CancelFlag cancel = nullptr,
                                         const ExecLimits& limits = {});
// The same for a new conversation: `exec ... --cd <workspace> -`.
Result<ExecResult> run_codex_exec_fresh(const std::string& workspace_path, const std::string& prompt,
                                        CancelFlag cancel = nullptr, const ExecLimits& limits = {});

// The last argument of both command lines: Codex then reads the prompt from
// standard input. The prompt comes from outside and may hold anything (line
// breaks, a leading "-"); on standard input it crosses neither the command
// interpreter that runs codex.cmd nor Codex's option parser. The session id
// still comes after "--", so that an id such as "-h" is not an option.
inline constexpr std::string_view kPromptFromStdin = "-";

// The argument lists of the two runs.
std::vector<std::string> codex_exec_resume_args(std::string_view model, const std::string& workspace_path,
                                                const std::string& session_id);
std::vector<std::string> codex_exec_fresh_args(std::string_view model, const std::string& workspace_path);

}  // namespace zur::adapters
