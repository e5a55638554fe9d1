// The task status and cancel flag maps, each behind its reader-writer lock.
#include "codex_program/task_maps.h"

#include <mutex>

namespace zur::codex_program {

void TaskStatuses::store(const std::string& task_id, protocol::Json value) {
  std::unique_lock guard(lock_);
  // insert_or_assign lets a run's final result overwrite the "running" entry stored at start.
  entries_.insert_or_assign(task_id, std::move(value));
}

std::optional<protocol::Json> TaskStatuses::find(const std::string& task_id) const {
  std::shared_lock guard(lock_);
  const auto it = entries_.find(task_id);
  if (it == entries_.end()) return std::nullopt;
  // Copied out under the shared lock, so the caller holds nothing inside the map once the lock
  // drops.
  return it->second;
}

void CancelFlags::insert(const std::string& task_id, CancelFlag flag) {
  std::unique_lock guard(lock_);
  entries_.insert_or_assign(task_id, std::move(flag));
}

void CancelFlags::remove(const std::string& task_id) {
  std::unique_lock guard(lock_);
  // Erasing an id that is absent does nothing.
  entries_.erase(task_id);
}

bool CancelFlags::cancel(const std::string& task_id) const {
  std::shared_lock guard(lock_);
  const auto it = entries_.find(task_id);
  if (it == entries_.end()) return false;
  // Setting a flag that is already set still reports true.
  it->second->exchange(true);
  return true;
}

}  // namespace zur::codex_program
