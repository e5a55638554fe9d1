// Internal to the platform layer: the children that this process owns, has
// not let go and has not yet seen exit, each with how its stop rule ends it
// (a process group or a job object with all it holds, or the process alone),
// so that a program ending with runs in flight, or ended from outside, can
// end them all (end_owned_children) even though their handles are never
// dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "util/error.h"

namespace zur::platform::detail {

class OwnedChildren {
 public:
  // Ends what `id` names (a process group, a job object, a process, ...).
  using Kill = void (*)(std::intptr_t id);
  // Held from before a child is started until it is registered: end_all()
  // waits for every start in progress, so no child started meanwhile is
  // missed.
  using StartPermit = std::shared_lock<std::shared_mutex>;

  // Nothing once end_all() has run: no child may be started any more.
  std::optional<StartPermit> permit_start();
  // Under the permit of the child's start.
  void add(const StartPermit& permit, std::intptr_t id, Kill kill);
  // Called before the id stops naming the child (its process reaped, its
  // handle closed), so that end_all() never reaches anything else.
  void remove(std::intptr_t id);
  void end_all();

 private:
  std::shared_mutex starts_;
  std::mutex lock_;
  bool ending_ = false;
  std::vector<std::pair<std::intptr_t, Kill>> children_;
};

// The one registry of the process; never destroyed, so a run thread still
// going at exit finds it intact.
OwnedChildren& owned_children();

// What the start of a child with this stop rule holds until the child is
// registered: nothing for a released child, which is never registered; a
// failure once the program is ending.
Result<std::optional<OwnedChildren::StartPermit>> permit_start_of(StopRule rule);

}  // namespace zur::platform::detail
