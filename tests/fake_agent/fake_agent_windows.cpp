#include <windows.h>
//
#include <io.h>
#include <shellapi.h>

#include <string>

#include "fake_agent_os.h"

namespace fake_agent_os {
namespace {

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

HANDLE std_handle(int fd) {
  return ::GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

constexpr wchar_t kSleeperVariable[] = L"FAKE_AGENT_SLEEPER_MS";

}  // namespace
}  // namespace fake_agent_os

// The C runtime's own splitting of the wide command line (the rules C
// programs, Node among them, apply), not the shell's CommandLineToArgvW.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand, int* startup);

namespace fake_agent_os {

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
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(n);
  return narrow(value);
}

void write_stream(int fd, std::string_view bytes) {
  const HANDLE h = std_handle(fd);
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) return;
    bytes.remove_prefix(n);
  }
}

std::size_t read_stdin(char* buffer, std::size_t size) {
  DWORD n = 0;
  if (!::ReadFile(std_handle(0), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

// Both the standard handle and the C runtime's descriptor: Wine's runtime
// holds a duplicate of each standard handle, Windows' the handle itself.
void close_stream(int fd) {
  const HANDLE h = std_handle(fd);
  const auto crt = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  ::_close(fd);
  if (h != nullptr && h != INVALID_HANDLE_VALUE && h != crt) ::CloseHandle(h);
  ::SetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, nullptr);
}

long current_pid() { return static_cast<long>(::GetCurrentProcessId()); }

// The sleeper is this program again, told by a variable to sleep; it gets no
// standard handles and inherits nothing.
long spawn_sleeper(long ms) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return -1;
  ::SetEnvironmentVariableW(kSleeperVariable, std::to_wstring(ms).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  const BOOL ok = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &startup, &info);
  ::SetEnvironmentVariableW(kSleeperVariable, nullptr);
  if (!ok) return -1;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return static_cast<long>(info.dwProcessId);
}

void sleeper_entry() {
  wchar_t value[32];
  const DWORD n = ::GetEnvironmentVariableW(kSleeperVariable, value, 32);
  if (n == 0 || n >= 32) return;
  ::Sleep(static_cast<DWORD>(std::wcstoul(value, nullptr, 10)));
  ::ExitProcess(0);
}

void hang() {
  for (;;) ::Sleep(INFINITE);
}

void die_by_signal(int n) { ::ExitProcess(static_cast<UINT>(128 + n)); }

}  // namespace fake_agent_os
