// Windows splits PATH at ";", quotes keeping a ";" inside a folder.
#include "platform/path_search.h"

namespace zur::platform {

PathListRule native_path_rule() { return kWindowsPathRule; }

}  // namespace zur::platform
