// The registry of the KillTree children that are still running.
#include "platform/child_trees.h"

#include <algorithm>

#include "platform/process.h"

namespace zur::platform {
namespace detail {

bool ChildTrees::add(std::intptr_t id, Kill kill) {
  std::lock_guard guard(lock_);
  if (ending_) return false;
  trees_.emplace_back(id, kill);
  return true;
}

void ChildTrees::remove(std::intptr_t id) {
  std::lock_guard guard(lock_);
  std::erase_if(trees_, [id](const auto& tree) { return tree.first == id; });
}

void ChildTrees::end_all() {
  // Under the lock: an id cannot stop naming its tree while it is killed.
  std::lock_guard guard(lock_);
  ending_ = true;
  for (const auto& [id, kill] : trees_) kill(id);
  trees_.clear();
}

ChildTrees& child_trees() {
  static auto* const trees = new ChildTrees;
  return *trees;
}

}  // namespace detail

void end_child_trees() { detail::child_trees().end_all(); }

}  // namespace zur::platform
