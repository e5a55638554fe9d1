// Opening a link with the user's registered application: "start" of the
// system folder's cmd.exe on Windows.
#include "platform/process.h"
#include "platform/windows/system_program.h"
#include "platform/windows/wide.h"

namespace zur::platform {

void open_link_detached(const std::string& link) {
  // "cmd /C start "" link": the empty argument is the window title that start
  // takes before its target. The interpreter from the system folder, never
  // one found in the working folder or PATH.
  const auto interpreter = windows::system_program(L"cmd.exe");
  if (interpreter) start_detached(windows::from_wide_lossy(*interpreter), {"/C", "start", "", link});
}

}  // namespace zur::platform
