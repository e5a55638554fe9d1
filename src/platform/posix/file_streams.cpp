// Files opened as read streams on POSIX.
#include "platform/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/nul_paths.h"
#include "platform/posix/os_error.h"
#include "platform/streams.h"

namespace zur::platform {

Result<ReadStream> open_file_for_reading(const std::filesystem::path& path, CharacterDevices devices) {
  if (names_no_file(path)) return posix::fail_os(ENOENT);
  for (;;) {
    // Without O_NONBLOCK the open of a FIFO would wait for a writer, and a
    // read of a terminal for a line. On a regular file, /dev/null or
    // /dev/zero the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return posix::fail_os(errno);
    }
    ReadStream stream(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return posix::fail_os(errno);
    // A character device reads as a file does (/dev/null as an empty one)
    // where the caller bounds what it takes. A FIFO or a socket could keep a
    // read waiting for ever; a folder cannot be read.
    const bool device = S_ISCHR(info.st_mode) && devices == CharacterDevices::Read;
    if (!S_ISREG(info.st_mode) && !device) return fail(std::string(kNotARegularFile));
    return stream;
  }
}

}  // namespace zur::platform
