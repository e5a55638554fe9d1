// POSIX splits PATH at ":", without quotes.
#include "platform/path_search.h"

namespace zur::platform {

PathListRule native_path_rule() { return kPosixPathRule; }

}  // namespace zur::platform
