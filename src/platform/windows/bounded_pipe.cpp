// The named pipe behind a child's standard input, and overlapped writes to it
// that a deadline or a cancel flag can end.
#include "platform/windows/bounded_pipe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <random>
#include <string>

#include "platform/streams.h"
#include "platform/windows/os_error.h"

namespace zur::platform::windows {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

// A name nobody can guess, so no other program can open the pipe before our
// own reader end does (the pipe takes one client, and only a local one).
std::wstring unique_pipe_name() {
  static std::atomic<unsigned long> counter{0};
  std::random_device random;
  return L"\\\\.\\pipe\\zur-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(random()) + std::to_wstring(random());
}

// How long one wait for the write may last: until the deadline, and with a
// flag at most one poll interval.
DWORD wait_ms(const Deadline& deadline, const CancelFlag& cancel) {
  if (!deadline && !cancel) return INFINITE;
  long long ms = cancel ? kWriteCancelPoll.count() : LLONG_MAX;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    ms = std::min<long long>(ms, std::max<long long>(left, 0));
  }
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

// Waits for one write to complete; yields the bytes it took. A write still
// pending at the deadline or the flag is cancelled, and the cancel is waited
// for: the OVERLAPPED must outlive the operation.
Result<DWORD> finish_write(HANDLE pipe, OVERLAPPED& ov, const Deadline& deadline, const CancelFlag& cancel) {
  for (;;) {
    DWORD n = 0;
    if (::GetOverlappedResult(pipe, &ov, &n, FALSE)) return n;
    if (const DWORD code = ::GetLastError(); code != ERROR_IO_INCOMPLETE) return fail_os(code);
    std::optional<Error> stop;
    if (is_set(cancel)) {
      stop = Error(std::string(kWriteCancelled));
    } else if (passed(deadline)) {
      stop = timeout_error();
    }
    if (stop) {
      ::CancelIoEx(pipe, &ov);
      // Done after all (the reader took the rest meanwhile): the bytes count.
      if (::GetOverlappedResult(pipe, &ov, &n, TRUE)) return n;
      return fail(std::move(*stop));
    }
    ::WaitForSingleObject(ov.hEvent, wait_ms(deadline, cancel));
  }
}

}  // namespace

Result<PipeHandles> create_bounded_write_pipe() {
  const std::wstring name = unique_pipe_name();
  OwnedHandle write_end(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer,
      kPipeBuffer, 0, nullptr));
  if (!write_end) return fail_last();
  // FILE_WRITE_ATTRIBUTES as on the read end of an anonymous pipe: a child's
  // runtime may set the pipe's mode on its standard input.
  OwnedHandle read_end(::CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!read_end) return fail_last();
  return PipeHandles{.read = std::move(read_end), .write = std::move(write_end)};
}

Result<void> write_to_pipe(HANDLE pipe, std::string_view bytes, const Deadline& deadline,
                           const CancelFlag& cancel) {
  OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return fail_last();
  while (!bytes.empty()) {
    // On a synchronous handle WriteFile waits for the whole write and
    // returns true; the offset of the OVERLAPPED means nothing to a pipe.
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), INT_MAX));
    if (!::WriteFile(pipe, bytes.data(), want, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
      return fail_last();
    auto n = finish_write(pipe, ov, deadline, cancel);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return fail("write zero");
    bytes.remove_prefix(*n);
  }
  return {};
}

}  // namespace zur::platform::windows
