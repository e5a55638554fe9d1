// Files opened as read streams on POSIX.
#include <fcntl.h>

#include <cerrno>

#include "platform/posix/os_error.h"
#include "platform/streams.h"

namespace zur::platform {

Result<ReadStream> open_file_for_reading(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return ReadStream(fd);
    if (errno != EINTR) return posix::fail_os(errno);
  }
}

}  // namespace zur::platform
