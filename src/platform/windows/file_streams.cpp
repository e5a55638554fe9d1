// Files opened as read streams on Windows.
#include "platform/file_streams.h"

#include <windows.h>

#include "platform/nul_paths.h"
#include "platform/streams.h"
#include "platform/windows/file_path.h"
#include "platform/windows/os_error.h"
#include "platform/windows/owned_handle.h"

namespace zur::platform {

// A folder listing on Windows names files and folders, never a device, so
// `devices` changes nothing here.
Result<ReadStream> open_file_for_reading(const std::filesystem::path& path, CharacterDevices) {
  if (names_no_file(path)) return windows::fail_os(ERROR_FILE_NOT_FOUND);
  // Shared for writing and deleting, so a session file being appended to by
  // its agent can still be read; not inheritable.
  windows::OwnedHandle h(::CreateFileW(windows::file_api_path(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return windows::fail_last();
  const int fd = windows::take_descriptor(std::move(h), true);
  if (fd < 0) return fail("too many open files");
  return ReadStream(fd);
}

}  // namespace zur::platform
