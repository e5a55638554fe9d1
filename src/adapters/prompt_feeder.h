// Handing a prompt to an agent on its standard input: the text is written on
// a thread of its own while the run reads the agent's output (so a child that
// writes much before it reads can never block against us), then the pipe is
// closed, the agent's sign that the prompt is whole.
#pragma once

#include <string>
#include <thread>

#include "platform/streams.h"
#include "util/timing.h"

namespace zur::adapters {

class PromptFeeder {
 public:
  // Starts writing `prompt` untrimmed. The write gives up at `deadline` (the
  // step's own, which ends the run at the same time) and when the feeder is
  // destroyed; either way the pipe is closed.
  PromptFeeder(platform::WriteStream stdin_stream, std::string prompt, const Deadline& deadline = {});
  PromptFeeder(const PromptFeeder&) = delete;
  PromptFeeder& operator=(const PromptFeeder&) = delete;
  // Stops a write still waiting for the child (within kWriteCancelPoll) and
  // joins the thread: nothing outlives the run.
  ~PromptFeeder();

 private:
  CancelFlag stop_;
  std::thread thread_;
};

}  // namespace zur::adapters
