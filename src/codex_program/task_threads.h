// The threads of the task runs: one per accepted task, started without being
// waited for, and kept track of so that a shutdown can cancel every run and
// see its Codex process gone before the program exits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "util/error.h"
#include "util/timing.h"

namespace zur::codex_program {

class TaskThreads {
 public:
  TaskThreads();
  // Joins the runs that have ended and lets the others go on unwaited: the
  // program is exiting and must not wait for a run that blocks.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Runs `body` on a new thread. `flag` is the run's own cancel flag, which
  // cancel_all() sets even when the cancel map no longer reaches it (a later
  // task with the same id replaced the entry). Fails when no thread can be
  // started; `body` has then not run.
  Result<void> start(CancelFlag flag, std::function<void()> body);

  // Sets the flag of every run that has not ended and waits until they all
  // have ended or `until` passes. Returns how many runs are still going.
  std::size_t cancel_all(Clock::time_point until);

  std::size_t running() const;

 private:
  struct Run {
    std::thread thread;
    CancelFlag flag;
    bool ended = false;
  };
  // Outlives this object when a run is let go, since the run reports its end here.
  struct State {
    mutable std::mutex lock;
    std::condition_variable run_ended;
    std::uint64_t next_key = 0;
    std::map<std::uint64_t, Run> runs;
  };

  // Joins and forgets the runs that have ended. Needs state_->lock.
  static void reap_locked(State& state, std::unique_lock<std::mutex>& guard);

  std::shared_ptr<State> state_;
};

}  // namespace zur::codex_program
