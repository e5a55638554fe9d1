// The command under its time limit, then the watch of the agent's files for the reply.
#include "adapters/limit_then_watch.h"

#include <thread>
#include <utility>

#include "adapters/child_wait.h"
#include "adapters/prompt_feeder.h"
#include "platform/multiplex.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

std::string decoded_trimmed(const std::string& bytes) { return std::string(trim(utf8_lossy(bytes))); }

}  // namespace

Result<LimitedRun> run_with_limit(platform::StartOptions options, Clock::duration limit,
                                  std::optional<std::string> input, std::optional<std::size_t> keep_bytes) {
  // The sidecar's own standard input carries the host protocol: a child
  // never gets it, only a pipe of its own.
  options.stdin_mode = input ? platform::Stdio::Pipe : platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Pipe;
  options.stderr_mode = platform::Stdio::Pipe;
  options.no_window = true;

  const Deadline deadline = deadline_after(limit);
  ZUR_ASSIGN_OR_RETURN(auto child, platform::Child::start(options));
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  if (!out || !err) return fail("failed to capture the command's output");
  std::optional<PromptFeeder> feeder;
  if (input) {
    auto in = child.take_stdin();
    if (!in) return fail("failed to capture the command's input");
    feeder.emplace(std::move(*in), std::move(*input), deadline);
  }

  std::string out_bytes;
  std::string err_bytes;
  ZUR_ASSIGN_OR_RETURN(
      auto ended,
      platform::read_to_end_together(*out, *err, out_bytes, err_bytes, deadline,
                                     keep_bytes.value_or(platform::kMaxLineBytes),
                                     keep_bytes ? platform::BeyondBound::Drop : platform::BeyondBound::Fail));

  LimitedRun run{.timed_out = !ended};
  if (ended) {
    // The outputs can end before the process does (it closed them itself).
    ZUR_ASSIGN_OR_RETURN(auto status, wait_for_exit(child, deadline));
    if (status) {
      run.exit = *status;
    } else {
      run.timed_out = true;
    }
  }
  if (run.timed_out) child.stop();
  run.stdout_text = decoded_trimmed(out_bytes);
  run.stderr_text = decoded_trimmed(err_bytes);
  return run;
}

Result<std::optional<std::string>> watch_for_reply(const ReplyWatch& watch) {
  const auto start = Clock::now();
  for (;;) {
    if (Clock::now() - start >= watch.window) return std::optional<std::string>();
    // A count that cannot be taken now may well be taken at the next look.
    if (auto count = watch.count(); count && *count > watch.baseline) {
      ZUR_ASSIGN_OR_RETURN(auto look, watch.latest());
      // The lines before one still being written are no answer to this
      // prompt: the next look sees the line whole.
      if (look.reply && !look.line_being_written) return std::move(look.reply);
    }
    std::this_thread::sleep_for(watch.pause);
  }
}

}  // namespace zur::adapters
