// The fake agent's Windows side: wide arguments and environment, handles.
#include <winsock2.h>
//
#include <windows.h>
//
#include <io.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "fake_agent_os.h"

namespace fake_agent_os {
namespace {

std::string narrow(std::wstring_view w) {
  // An empty input returns early because the API treats a length of 0 as an error. The first call
  // measures and the second fills; explicit lengths keep any terminator out of the result.
  if (w.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // Same two-pass conversion in the other direction.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

HANDLE std_handle(int fd) {
  // Any fd other than 0 or 1 maps to standard error.
  return ::GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Carries the steps JSON from spawn_steps in the parent to spawned_entry in the copy.
constexpr wchar_t kStepsVariable[] = L"FAKE_AGENT_SPAWNED_STEPS";

}  // namespace
}  // namespace fake_agent_os

// The C runtime's own splitting of the wide command line (the rules C
// programs, Node among them, apply), not the shell's CommandLineToArgvW.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand, int* startup);

namespace fake_agent_os {

// argc and argv are ignored. The wide command line is split again so that each argument is
// converted to UTF-8 from UTF-16, and expand 0 turns wildcard expansion off.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** env = nullptr;
  int startup = 0;
  ::__wgetmainargs(&count, &wide, &env, 0, &startup);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  return out;
}

std::optional<std::string> env(const std::string& name) {
  const std::wstring wide_name = widen(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first size includes the terminator and the second count does not. For "ab", size is 3 and
  // n is 2, so resize(n) drops the trailing zero.
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(n);
  return narrow(value);
}

bool write_stream(int fd, std::string_view bytes) {
  const HANDLE h = std_handle(fd);
  while (!bytes.empty()) {
    DWORD n = 0;
    // A successful write of zero bytes is treated as failure, since the loop would otherwise never
    // end.
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::size_t read_stdin(char* buffer, std::size_t size) {
  DWORD n = 0;
  // Any failure, a broken pipe included, is reported as 0, the same as end of input.
  if (!::ReadFile(std_handle(0), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

// Both the standard handle and the C runtime's descriptor: Wine's runtime
// holds a duplicate of each standard handle, Windows' the handle itself.
void close_stream(int fd) {
  const HANDLE h = std_handle(fd);
  const auto crt = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  ::_close(fd);
  // Closing h when it equals the runtime's handle would close the same handle twice.
  if (h != nullptr && h != INVALID_HANDLE_VALUE && h != crt) ::CloseHandle(h);
  ::SetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, nullptr);
}

long current_pid() { return static_cast<long>(::GetCurrentProcessId()); }

// The copy is this program again, its steps in a variable; it inherits
// the null device and, when asked, this process's outputs, nothing else.
long spawn_steps(const std::string& steps_json, bool keep_output, StepsRunner) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // n equal to MAX_PATH means the path was cut short, so no copy is started.
  if (n == 0 || n == MAX_PATH) return -1;
  // bInheritHandle TRUE lets the null device handle pass to the copy.
  SECURITY_ATTRIBUTES sa{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  const HANDLE null_device =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                    OPEN_EXISTING, 0, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device;
  startup.StartupInfo.hStdOutput = keep_output ? std_handle(1) : null_device;
  startup.StartupInfo.hStdError = keep_output ? std_handle(2) : null_device;
  // Only these: the handles this process inherited itself (its own outputs,
  // a pipe its starter reads) would otherwise stay open in the grandchild.
  HANDLE inherited[3] = {null_device};
  SIZE_T count = 1;
  if (keep_output) {
    for (const HANDLE h : {std_handle(1), std_handle(2)}) {
      // Each output is compared with the entry before it, so standard output and standard error
      // that share one handle are listed once.
      if (h != nullptr && h != INVALID_HANDLE_VALUE && h != inherited[count - 1]) inherited[count++] = h;
    }
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  count * sizeof(HANDLE), nullptr, nullptr);
  // If the list could not be built, CreateProcessW, with bInheritHandles TRUE, passes on every
  // inheritable handle.
  startup.lpAttributeList = listed ? attributes : nullptr;
  ::SetEnvironmentVariableW(kStepsVariable, widen(steps_json).c_str());
  PROCESS_INFORMATION info{};
  // The quotes keep a path with spaces as one argument. CreateProcessW may write to the command
  // line, so it must be a writable buffer.
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  const BOOL ok = ::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                   &startup.StartupInfo, &info);
  ::SetEnvironmentVariableW(kStepsVariable, nullptr);
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(null_device);
  // Both process handles are closed, so nothing waits for the copy; only its pid is returned.
  if (!ok) return -1;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return static_cast<long>(info.dwProcessId);
}

void spawned_entry(StepsRunner run) {
  const auto steps = env(narrow(kStepsVariable));
  // Without the variable this is no copy, and main carries on as usual.
  if (!steps) return;
  ::SetEnvironmentVariableW(kStepsVariable, nullptr);
  run(*steps);
  ::ExitProcess(0);
}

Connection listen_loopback(int& port) {
  WSADATA data;
  // Winsock has to be started before any socket call, so it is started each time a listener is
  // made.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return kNoConnection;
  const SOCKET listener =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener == INVALID_SOCKET) return kNoConnection;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    ::closesocket(listener);
    return kNoConnection;
  }
  int length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return static_cast<Connection>(listener);
}

Connection accept_connection(Connection listener) {
  const SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return kNoConnection;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Connection>(c);
}

long receive(Connection c, char* buffer, std::size_t size) {
  // An error makes recv return SOCKET_ERROR, which is -1 and so negative, as the header promises.
  return ::recv(static_cast<SOCKET>(c), buffer, static_cast<int>(size), 0);
}

void send_all(Connection c, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = ::send(static_cast<SOCKET>(c), bytes.data(), static_cast<int>(bytes.size()), 0);
    // Errors end the loop silently, and any unsent rest is dropped.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void close_connection(Connection c) {
  ::shutdown(static_cast<SOCKET>(c), SD_SEND);
  ::closesocket(static_cast<SOCKET>(c));
}

void hang() {
  for (;;) ::Sleep(INFINITE);
}

// For example, n = 9 gives exit code 137.
void die_by_signal(int n) { ::ExitProcess(static_cast<UINT>(128 + n)); }

}  // namespace fake_agent_os
