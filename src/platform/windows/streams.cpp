// Streams on Windows: C runtime descriptors over pipe, file and standard
// handles, read and written with ReadFile/WriteFile (never text mode).
#include "platform/streams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include "platform/windows/bounded_pipe.h"
#include "platform/windows/os_error.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/pipe_wait.h"

namespace zur::platform {

using windows::fail_last;
using windows::handle_of;

namespace {

// The host protocol is binary: no CRLF translation and 0x1A is data, also for
// what the C runtime writes to standard error.
[[maybe_unused]] const bool binary_standard_streams = [] {
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  return true;
}();

}  // namespace

void detail::DescriptorTraits::close(int fd) { ::_close(fd); }

Result<std::size_t> ReadStream::read_some(std::span<char> buffer) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), INT_MAX));
  if (::ReadFile(handle_of(native()), buffer.data(), want, &n, nullptr)) return static_cast<std::size_t>(n);
  const DWORD code = ::GetLastError();
  // The writer closed its end: for a pipe that is the end of input.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
  return windows::fail_os(code);
}

Result<bool> ReadStream::wait_readable(const Deadline& deadline) {
  const HANDLE h = handle_of(native());
  if (h == INVALID_HANDLE_VALUE) return windows::fail_os(ERROR_INVALID_HANDLE);
  for (unsigned round = 0;; ++round) {
    if (windows::read_would_not_block(h)) return true;
    if (passed(deadline)) return false;
    windows::nap(deadline, round);
  }
}

Result<void> WriteStream::write_all(std::string_view bytes, const Deadline& deadline,
                                    const CancelFlag& cancel) {
  const HANDLE h = handle_of(native());
  // Only a pipe ignores the offset that an overlapped write carries; a file
  // or a console is written the plain way.
  if (::GetFileType(h) == FILE_TYPE_PIPE) return windows::write_to_pipe(h, bytes, deadline, cancel);
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), INT_MAX));
    if (!::WriteFile(h, bytes.data(), want, &n, nullptr)) return fail_last();
    if (n == 0) return fail("write zero");
    bytes.remove_prefix(n);
  }
  return {};
}

// WriteFile takes one buffer: the pieces go one after another.
Result<void> WriteStream::write_pieces(std::span<const std::string_view> pieces, const Deadline& deadline,
                                       const CancelFlag& cancel) {
  for (const std::string_view piece : pieces) {
    if (auto written = write_all(piece, deadline, cancel); !written) return written;
  }
  return {};
}

// A pipe here only ever takes copies.
Result<void> WriteStream::lend_pieces(std::span<const std::string_view> pieces, const Deadline& deadline,
                                      const CancelFlag& cancel) {
  return write_pieces(pieces, deadline, cancel);
}

Result<void> WriteStream::flush() {
  // A pipe has nothing to flush; for a file this reaches the disk cache only.
  return {};
}

}  // namespace zur::platform
