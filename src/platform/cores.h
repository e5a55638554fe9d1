// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace zur::platform {

// The processors the calling thread may be scheduled on (on Windows, those
// of the process): the ones in its affinity mask, which a `taskset` pinning
// or a job's CPU set may make far fewer than the machine has. At least 1;
// the machine's count where the system does not tell.
std::size_t usable_cores();

}  // namespace zur::platform
