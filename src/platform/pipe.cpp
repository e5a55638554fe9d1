// The wait a wake pipe cuts short; the pipes themselves are made per system.
#include "platform/pipe.h"

#include "platform/ready_wait.h"

namespace zur::platform {

Result<bool> wait_readable_or_woken(const ReadStream& stream, const ReadStream& wake, const Deadline& until) {
  ZUR_ASSIGN_OR_RETURN(auto ready, detail::wait_either_readable(&stream, &wake, until));
  return ready.first;
}

}  // namespace zur::platform
