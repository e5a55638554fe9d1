// The Trae-family chat command run and its session-memory watch.
#include "adapters/trae/trae_chat.h"

#include <fmt/core.h>

#include <utility>

#include "adapters/agent_finders.h"
#include "adapters/limit_then_watch.h"
#include "util/exit_status.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

AdapterTaskOutput completed(std::string text, std::string_view source) {
  return {.status = "completed",
          .final_text = std::move(text),
          .source = std::string(source),
          .error = std::nullopt};
}

// The first that says something: standard error, standard output, the exit status.
std::string failure_text(const TraeChatMember& member, const LimitedRun& run) {
  if (!run.stderr_text.empty()) return run.stderr_text;
  if (!run.stdout_text.empty()) return run.stdout_text;
  return exited_with_status(member.command_name, run.exit.code);
}

}  // namespace

const TraeChatMember kTraeChat{
    .find_program = &find_trae_executable,
    .family = &sessions::kTrae,
    .not_installed = "Trae is not installed",
    .start_failure = "failed to start Trae chat command",
    .command_name = "trae chat",
    .command_source = "trae_cli_chat",
    .memory_source = "trae_memory_watch",
    .notice = "消息已发送到 Trae，请在本机窗口查看完整回复。",
};

const TraeChatMember kTraeCnChat{
    .find_program = &find_trae_cn_executable,
    .family = &sessions::kTraeCn,
    .not_installed = "Trae CN is not installed",
    .start_failure = "failed to start Trae CN chat command",
    .command_name = "trae-cn chat",
    .command_source = "trae_cn_cli_chat",
    .memory_source = "trae_cn_memory_watch",
    .notice = "消息已发送到 Trae CN，请在本机窗口查看完整回复。",
};

const TraeChatMember kTraeWorkChat{
    .find_program = &find_trae_solo_cn_executable,
    .family = &sessions::kTraeWork,
    .not_installed = "TRAE Work CN is not installed",
    .start_failure = "failed to start TRAE Work CN chat command",
    .command_name = "trae-solo-cn chat",
    .command_source = "trae_work_cli_chat",
    .memory_source = "trae_work_memory_watch",
    .notice = "消息已发送到 TRAE Work CN，请在本机窗口查看完整回复。",
};

Result<AdapterTaskOutput> trae_chat_task(const TraeChatMember& member, AdapterTaskInput input,
                                         const TraeChatLimits& limits) {
  // Trimmed for the check only: the readers and the command get them as sent.
  if (is_blank(input.external_session_id) || is_blank(input.prompt)) {
    return fail("session_id and prompt are required");
  }
  const auto program = member.find_program();
  if (!program) return fail(std::string(member.not_installed));
  const sessions::TraeFamily& family = *member.family;
  const std::string& session_id = input.external_session_id;
  // A log that cannot be read yet counts as empty, so any line it gains is new.
  const std::size_t baseline = sessions::trae_count_memory_lines(family, session_id).value_or(0);

  // "--" ends the options: a prompt that begins with "-" is still the message.
  auto run = run_with_limit({.program = *program,
                             .args = {"chat", "-r", "-m", "agent", "--", input.prompt},
                             // The chat command alone: it may have started the
                             // desktop application itself, which must outlive it.
                             .stop = platform::StopRule::KillProcess},
                            limits.command);
  if (!run) return fail(std::move(run.error()).context(std::string(member.start_failure)));
  // A command that outlives its limit has been killed; the prompt may well
  // have arrived, so the watch goes on as after a clean exit.
  if (!run->timed_out && !run->exit.success()) {
    return AdapterTaskOutput{.status = "failed",
                             .final_text = "",
                             .source = std::string(member.command_source),
                             .error = failure_text(member, *run)};
  }

  ZUR_ASSIGN_OR_RETURN(auto reply,
                       watch_for_reply({
                           .window = limits.watch,
                           .pause = limits.pause,
                           .count = [&] { return sessions::trae_count_memory_lines(family, session_id); },
                           .latest = [&] { return sessions::latest_trae_outcome(family, session_id); },
                           .baseline = baseline,
                       }));
  if (reply) return completed(std::move(*reply), member.memory_source);
  return completed(std::string(member.notice), member.command_source);
}

}  // namespace zur::adapters
