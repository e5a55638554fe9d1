// The program's one way to standard output: whole frames under a fair lock,
// shared by the request loop and every task run, and closed for good when the
// program ends so that nothing is written after its last message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "codex_program/fair_mutex.h"
#include "platform/streams.h"
#include "protocol/framing.h"
#include "util/error.h"
#include "util/timing.h"

namespace zur::codex_program {

class StdoutWriter final : public protocol::FrameSink {
 public:
  explicit StdoutWriter(platform::WriteStream out) : out_(std::move(out)) {}
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  // Writes one frame (header, body, flush) while holding the lock, and nothing
  // when the writer is already closed.
  Result<void> write_frame(std::string_view body) override;
  // Writes one frame whose body comes in chunks, written one after another
  // under the lock, and nothing when the writer is already closed.
  Result<void> write_frame_chunks(const protocol::BodyChunks& body) override;
  // Writes one frame as write_frame does, then closes the writer before the
  // lock is released, whatever the outcome, so no other message can follow.
  Result<void> write_last_frame(std::string_view body) override;

  // Closes the writer for a program that is about to exit: every write that
  // has not begun yet fails without writing, and a frame that is being
  // written is let finish (waiting for it at most until `until`).
  void close(Clock::time_point until);

 private:
  // Writes the frame that `write(out_)` writes while holding the lock.
  template <class Write>
  Result<void> write_locked(Write&& write, bool close_after);

  FairMutex lock_;
  platform::WriteStream out_;  // guarded by lock_
  // Read under lock_ before every frame; set without it by close(), so that
  // closing never depends on getting a turn.
  std::atomic<bool> closed_ = false;
};

using StdoutWriterRef = std::shared_ptr<StdoutWriter>;

}  // namespace zur::codex_program
