// Kernel handles handed over to C runtime descriptors, and back.
#include "platform/windows/owned_handle.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>

namespace zur::platform::windows {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int take_descriptor(OwnedHandle handle, bool for_reading) {
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_BINARY | (for_reading ? _O_RDONLY : 0));
  if (fd >= 0) handle.release();  // the descriptor closes it now
  return fd;
}

}  // namespace zur::platform::windows
