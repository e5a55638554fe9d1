// The registry of the children that a stop would still end.
#include "platform/owned_children.h"

#include <algorithm>

#include "platform/process.h"

namespace zur::platform {
namespace detail {

std::optional<OwnedChildren::StartPermit> OwnedChildren::permit_start() {
  StartPermit permit(starts_);
  std::lock_guard guard(lock_);
  if (ending_) return std::nullopt;
  return permit;
}

void OwnedChildren::add(const StartPermit& /*permit*/, std::intptr_t id, Kill kill) {
  std::lock_guard guard(lock_);
  children_.emplace_back(id, kill);
}

void OwnedChildren::remove(std::intptr_t id) {
  std::lock_guard guard(lock_);
  std::erase_if(children_, [id](const auto& child) { return child.first == id; });
}

void OwnedChildren::end_all() {
  // Every start that was permitted has registered its child by now, and no
  // other is permitted after this.
  std::unique_lock no_starts(starts_);
  // Under the lock: an id cannot stop naming its child while it is killed.
  std::lock_guard guard(lock_);
  ending_ = true;
  for (const auto& [id, kill] : children_) kill(id);
  children_.clear();
}

OwnedChildren& owned_children() {
  static auto* const children = new OwnedChildren;
  return *children;
}

Result<std::optional<OwnedChildren::StartPermit>> permit_start_of(StopRule rule) {
  if (rule == StopRule::Release) return std::optional<OwnedChildren::StartPermit>();
  auto permit = owned_children().permit_start();
  if (!permit) return fail("no process may be started: the program is ending");
  return permit;
}

}  // namespace detail

void end_owned_children() { detail::owned_children().end_all(); }

}  // namespace zur::platform
