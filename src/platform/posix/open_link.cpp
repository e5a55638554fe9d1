// Opening a link with the user's registered application: xdg-open on POSIX.
#include "platform/path_search.h"
#include "platform/process.h"

namespace zur::platform {

void open_link_detached(const std::string& link) {
  auto opener = search_path({"xdg-open"});
  if (!opener) return;
  // Neither waited for nor killed; the background reaper collects it.
  start_detached(*opener, {link});
}

}  // namespace zur::platform
