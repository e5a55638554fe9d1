// Opening a link with the user's registered application: xdg-open on POSIX.
#include "platform/path_search.h"
#include "platform/process.h"

namespace zur::platform {

void open_link_detached(const std::string& link) {
  auto opener = search_path("xdg-open");
  if (!opener) return;
  auto child = Child::start({.program = *opener,
                             .args = {link},
                             .stdin_mode = Stdio::Null,
                             .stdout_mode = Stdio::Null,
                             .stderr_mode = Stdio::Null,
                             .kill_on_drop = false});
  // Neither waited for nor killed; the background reaper collects it.
  if (child) child->release();
}

}  // namespace zur::platform
