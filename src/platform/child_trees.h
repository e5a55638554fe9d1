// Internal to the platform layer: the trees of the KillTree children that
// this process owns and has not yet seen exit, so that a program ending with
// runs in flight can end them all (end_child_trees) even though their
// handles are never dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace zur::platform::detail {

class ChildTrees {
 public:
  // Ends the tree that `id` names (a process group, a job object, ...).
  using Kill = void (*)(std::intptr_t id);

  // False once end_all() has run: the caller must end the tree itself.
  bool add(std::intptr_t id, Kill kill);
  // Called before the id stops naming the tree (its leader reaped, its
  // handle closed), so that end_all() never reaches anything else.
  void remove(std::intptr_t id);
  void end_all();

 private:
  std::mutex lock_;
  bool ending_ = false;
  std::vector<std::pair<std::intptr_t, Kill>> trees_;
};

// The one registry of the process; never destroyed, so a run thread still
// going at exit finds it intact.
ChildTrees& child_trees();

}  // namespace zur::platform::detail
