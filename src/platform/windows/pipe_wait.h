// Internal to the Windows platform layer: whether a read would block.
// Anonymous pipes cannot be waited on, so readiness is asked with
// PeekNamedPipe and waits are short naps between looks.
#pragma once

#include <windows.h>

#include "util/timing.h"

namespace zur::platform::windows {

// True when a read returns at once: bytes waiting, the writer gone (the read
// reports the end), or a handle that is not a pipe (a file).
bool read_would_not_block(HANDLE h);

// One nap of a wait until `until`: short at first, so a reply that is almost
// there costs little delay, then longer. `round` counts the naps so far.
void nap(const Deadline& until, unsigned round);

}  // namespace zur::platform::windows
