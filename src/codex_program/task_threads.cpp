// Starting, tracking and, at shutdown, cancelling the task run threads.
#include "codex_program/task_threads.h"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace zur::codex_program {

TaskThreads::TaskThreads() : state_(std::make_shared<State>()) {}

TaskThreads::~TaskThreads() {
  std::unique_lock guard(state_->lock);
  reap_locked(*state_, guard);
  for (auto& [key, run] : state_->runs) run.thread.detach();
  state_->runs.clear();
}

Result<void> TaskThreads::start(CancelFlag flag, std::function<void()> body) {
  std::unique_lock guard(state_->lock);
  // A long-lived program starts many runs; the ended ones are not kept.
  reap_locked(*state_, guard);
  const std::uint64_t key = state_->next_key++;
  Run& run = state_->runs[key];
  run.flag = std::move(flag);
  try {
    // The thread reports its end under the lock held here, so it cannot
    // finish before its entry is complete.
    run.thread = std::thread([state = state_, key, body = std::move(body)]() mutable {
      try {
        body();
      } catch (const std::exception&) {
        // A run turns its failures into its result; nothing is left to tell.
      }
      {
        std::lock_guard ended_guard(state->lock);
        const auto it = state->runs.find(key);
        if (it != state->runs.end()) it->second.ended = true;
      }
      state->run_ended.notify_all();
    });
  } catch (const std::system_error& error) {
    state_->runs.erase(key);
    return fail(Error(error.what()).context("failed to start the task run"));
  }
  return {};
}

std::size_t TaskThreads::cancel_all(Clock::time_point until) {
  std::unique_lock guard(state_->lock);
  for (auto& [key, run] : state_->runs) {
    if (!run.ended && run.flag) run.flag->store(true);
  }
  const auto all_ended = [&] {
    for (const auto& [key, run] : state_->runs) {
      if (!run.ended) return false;
    }
    return true;
  };
  state_->run_ended.wait_until(guard, until, all_ended);
  reap_locked(*state_, guard);
  return state_->runs.size();
}

std::size_t TaskThreads::running() const {
  std::lock_guard guard(state_->lock);
  std::size_t count = 0;
  for (const auto& [key, run] : state_->runs) count += run.ended ? 0 : 1;
  return count;
}

void TaskThreads::reap_locked(State& state, std::unique_lock<std::mutex>& guard) {
  std::vector<std::thread> ended;
  for (auto it = state.runs.begin(); it != state.runs.end();) {
    if (it->second.ended) {
      ended.push_back(std::move(it->second.thread));
      it = state.runs.erase(it);
    } else {
      ++it;
    }
  }
  // An ended run only has to return from its thread function; it needs the
  // lock for nothing more, but joining outside the lock costs nothing.
  guard.unlock();
  for (auto& thread : ended) thread.join();
  guard.lock();
}

}  // namespace zur::codex_program
