#include "support/test_platform.h"

#include <windows.h>
//
#include <tlhelp32.h>

#include <random>
#include <stdexcept>

#include "platform/windows/wide.h"

namespace zur::test {

using platform::windows::from_wide_lossy;
using platform::windows::to_wide;

std::optional<std::string> get_env_var(const std::string& name) {
  const std::wstring wide = to_wide(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), size));
  return from_wide_lossy(value);
}

void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(to_wide(name).c_str(), value ? to_wide(*value).c_str() : nullptr);
}

bool process_gone(std::int64_t pid) {
  const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

void kill_process(std::int64_t pid) {
  const HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  ::TerminateProcess(h, 1);
  ::CloseHandle(h);
}

std::size_t child_processes_named(std::string_view name) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = ::GetCurrentProcessId();
  const std::string with_exe = std::string(name) + ".exe";
  std::size_t count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != self) continue;
    const std::string exe = from_wide_lossy(entry.szExeFile);
    // Still running: Windows keeps no zombies, but a listed process may be ending.
    if ((exe == name || exe == with_exe) && !process_gone(entry.th32ProcessID)) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

std::filesystem::path make_temp_folder() {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() / ("zur-test-" + std::to_string(rng() % 100000000));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("no temporary folder could be made");
}

std::optional<std::string> unreadable_skip_reason() {
  return "permission bits do not stop reading on Windows";
}

void remove_permissions(const std::filesystem::path&) {}

std::string path_list(std::initializer_list<std::string> folders) {
  std::string out;
  bool first = true;
  for (const std::string& f : folders) {
    out += (first ? "" : ";") + f;
    first = false;
  }
  return out;
}

std::uint32_t killed_exit_code() { return 1; }

bool is_windows() { return true; }

bool under_wine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

std::string program_file_name(std::string_view base) { return std::string(base) + ".exe"; }

}  // namespace zur::test
