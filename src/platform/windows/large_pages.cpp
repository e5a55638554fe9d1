// Windows gives large pages only to a process that holds the privilege to
// lock pages in memory, and only for memory allocated as such: the hint
// asks nothing of it.
#include "platform/large_pages.h"

namespace zur::platform {

void prefer_large_pages(std::span<char>) {}

}  // namespace zur::platform
