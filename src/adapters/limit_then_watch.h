// The run shared by the adapters that hand a prompt to an agent's command and
// then look for the answer in the agent's own files: the command under a time
// limit, then a watch that re-reads the files until a new reply shows up or
// the window closes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/process.h"
#include "sessions/reply_look.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::adapters {

struct LimitedRun {
  // The limit ran out first: the command was stopped by its rule (its
  // options' `stop`) and `exit` means nothing.
  bool timed_out = false;
  platform::ExitStatus exit{};
  // What the command wrote (everything, or the start that `keep_bytes`
  // keeps), decoded as UTF-8 (invalid sequences replaced by U+FFFD) and
  // trimmed of white space.
  std::string stdout_text{};
  std::string stderr_text{};
};

// Starts the command with both outputs piped (whatever `options` says of
// them), no console window, stopped by its rule when abandoned; with an
// `input`, standard input is a pipe that receives it and is then closed,
// else the null device. Reads both outputs to their end and waits for the
// exit, all within `limit` from the start; the write of the input too. A
// process of the command's own that keeps the outputs open keeps it
// "running" until the limit. Fails when the start or the reading fails, also
// when an output grows beyond platform::kMaxLineBytes; with `keep_bytes`, of
// each output only that many bytes are kept and the rest is read and dropped.
Result<LimitedRun> run_with_limit(platform::StartOptions options, Clock::duration limit,
                                  std::optional<std::string> input = std::nullopt,
                                  std::optional<std::size_t> keep_bytes = std::nullopt);

struct ReplyWatch {
  // The watch ends without a reply once this much time has passed on a
  // monotonic clock started when the watch begins.
  Clock::duration window;
  Clock::duration pause;
  // What the agent's files hold; a count that fails skips that pass.
  std::function<Result<std::size_t>()> count;
  // Read only once the count is above `baseline`: a text is the reply,
  // nothing means not yet, an error ends the watch with it. A look that
  // caught the agent writing a line gives no reply, whatever it read.
  std::function<Result<sessions::ReplyLook>()> latest;
  std::size_t baseline = 0;
};

// Pass by pass until the window has closed: each pass checks the window
// first, then looks at the agent's files, then pauses. Yields the reply,
// nothing when the window closed without one, or the reader's error.
Result<std::optional<std::string>> watch_for_reply(const ReplyWatch& watch);

}  // namespace zur::adapters
