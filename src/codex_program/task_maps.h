// The two maps keyed by task id that the methods and the task runs
// share: the status of every task started since the program began, and the
// cancel flag of every run that has not ended yet. Each call holds the map's
// lock only for its own lookup or change, never while waiting for anything.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "protocol/records.h"
#include "util/timing.h"

namespace zur::codex_program {

class TaskStatuses {
 public:
  // Replaces whatever is stored under the id.
  void store(const std::string& task_id, protocol::Json value);
  // A copy of the stored value.
  std::optional<protocol::Json> find(const std::string& task_id) const;

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, protocol::Json> entries_;
};

class CancelFlags {
 public:
  // Replaces an entry already under the id.
  void insert(const std::string& task_id, CancelFlag flag);
  void remove(const std::string& task_id);
  // Sets the flag under the id and says whether there was one. The flag is
  // atomic, so the map's shared lock is enough.
  bool cancel(const std::string& task_id) const;

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, CancelFlag> entries_;
};

}  // namespace zur::codex_program
