// Memory that is written once from end to end, and held whole: a hint that
// lets the system back it with large pages.
#pragma once

#include <span>

namespace zur::platform {

// Asks the system to back the whole large pages (2 MiB on x86-64 Linux)
// inside `memory` with large pages when they are first touched: one fault
// then clears 2 MiB, where 4 KiB pages cost a fault each, which on some
// machines is several microseconds. Only a hint, for memory not touched
// yet; nothing happens where the system has no such pages or declines.
void prefer_large_pages(std::span<char> memory);

}  // namespace zur::platform
