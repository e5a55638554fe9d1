// The test helpers' Windows side: environment variables and file modes.
#include "support/test_platform.h"

#include <windows.h>
//
#include <tlhelp32.h>

#include <chrono>
#include <random>
#include <stdexcept>

#include "platform/known_folders.h"
#include "platform/windows/os_error.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide.h"
#include "util/unicode.h"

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

// Bytes that are not UTF-8 become lone surrogates (0xDC00 + byte), the form
// text that is not valid Unicode takes in a Windows environment, so tests of
// "not Unicode" values run on both systems.
std::wstring wide_keeping_bad_bytes(std::string_view text) {
  std::wstring out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedScalar d = decode_scalar_at(text, pos);
    if (!d.value) {
      for (std::size_t i = 0; i < d.length; ++i) {
        out.push_back(static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(text[pos + i])));
      }
    } else {
      out += to_wide(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(to_wide(name).c_str(), value ? wide_keeping_bad_bytes(*value).c_str() : nullptr);
}

bool process_gone(std::int64_t pid) {
  const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

bool process_ended(std::int64_t pid) { return process_gone(pid); }

void kill_process(std::int64_t pid) {
  const HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  // Termination completes after TerminateProcess returns.
  if (::TerminateProcess(h, 1)) ::WaitForSingleObject(h, 10000);
  ::CloseHandle(h);
}

namespace {

// The program file of an opened process, empty when it cannot be told.
std::wstring image_of(HANDLE process) {
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(process, 0, image.data(), &size)) return {};
  image.resize(size);
  return image;
}

// Whether the listed process still runs the program file `exe`. The list can name
// a process that is ending, and once it has ended its id may already belong
// to a new process (of another test, under Wine), so the program is asked of
// the process opened by that id.
bool still_runs_as(DWORD pid, const std::string& exe) {
  const HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return false;
  bool runs = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  if (runs) {
    if (const std::wstring image = image_of(h); !image.empty()) {
      const std::string file = from_wide_lossy(image.substr(image.find_last_of(L"\\/") + 1));
      runs = ::CompareStringOrdinal(to_wide(file).c_str(), -1, to_wide(exe).c_str(), -1, TRUE) == CSTR_EQUAL;
    }
  }
  ::CloseHandle(h);
  return runs;
}

}  // namespace

std::filesystem::path program_of(std::int64_t pid) {
  const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return {};
  const std::wstring image = image_of(h);
  ::CloseHandle(h);
  return std::filesystem::path(image);
}

std::vector<std::int64_t> children_named(std::string_view name) {
  std::vector<std::int64_t> found;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  const DWORD self = ::GetCurrentProcessId();
  const std::string with_exe = std::string(name) + ".exe";
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != self) continue;
    const std::string exe = from_wide_lossy(entry.szExeFile);
    if ((exe == name || exe == with_exe) && still_runs_as(entry.th32ProcessID, exe))
      found.push_back(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return found;
}

std::filesystem::path make_temp_folder() {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("zur-test-" + std::to_string(rng() % 100000000));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("no temporary folder could be made");
}

WithoutPrivileges::WithoutPrivileges(std::initializer_list<std::filesystem::path>)
    : skip_reason_("permission bits do not stop reading on Windows") {}
WithoutPrivileges::~WithoutPrivileges() = default;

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

std::optional<std::string> symlink_skip_reason() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const auto folder = make_temp_folder();
    std::error_code ec;
    std::filesystem::create_directory_symlink(folder, folder / "link", ec);
    std::filesystem::remove_all(folder);
    if (!ec) return std::nullopt;
    if (under_wine()) return "Wine does not implement symbolic links";
    return "this account may not create symbolic links";
  }();
  return reason;
}

std::filesystem::path path_keeping_bad_bytes(std::string_view text) { return wide_keeping_bad_bytes(text); }

std::optional<std::string> non_unicode_name_skip_reason() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const auto folder = make_temp_folder();
    const auto name = folder / path_keeping_bad_bytes("bad\xff");
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    const bool made = h != INVALID_HANDLE_VALUE;
    if (made) ::CloseHandle(h);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (made) return std::nullopt;
    if (under_wine()) return "Wine cannot name a file with text that is not valid Unicode";
    return "this file system cannot name a file with text that is not valid Unicode";
  }();
  return reason;
}

void set_last_write_time(const std::filesystem::path& path, std::filesystem::file_time_type when) {
  // FILETIME counts 100 ns steps since 1601-01-01.
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
  const auto since_unix_epoch = std::chrono::file_clock::to_sys(when).time_since_epoch();
  const std::uint64_t ticks =
      kUnixEpochTicks +
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix_epoch).count() / 100);
  const FILETIME written{.dwLowDateTime = static_cast<DWORD>(ticks),
                         .dwHighDateTime = static_cast<DWORD>(ticks >> 32)};
  // Backup semantics open a folder as well as a file.
  const platform::windows::OwnedHandle h(::CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h || !::SetFileTime(h.get(), nullptr, nullptr, &written)) {
    throw std::filesystem::filesystem_error(
        "cannot set the last-write time", path,
        std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  }
}

std::filesystem::path long_path_for_writing(const std::filesystem::path& path) {
  // absolute() resolves the path as GetFullPathNameW does, which the
  // extended form needs, since Windows takes that form literally.
  const std::wstring full = std::filesystem::absolute(path).make_preferred().native();
  if (full.size() >= 3 && full[1] == L':') return L"\\\\?\\" + full;
  return full;
}

std::string missing_file_message() { return platform::windows::os_error(ERROR_FILE_NOT_FOUND).message(); }

bool link_opener_is_on_path() { return false; }

std::pair<std::filesystem::path, std::pair<std::string, std::optional<std::string>>> make_profile_folder() {
  // The known folder cannot be moved from inside a process; under Wine every
  // test process has a user of its own (cmake/wine-run.sh), so its profile,
  // which its children share, is the test's alone. On a real Windows it is
  // the user's own profile, which a test must never fill or remove.
  if (!under_wine()) {
    throw std::runtime_error(
        "this test needs a profile folder of its own, which only a run under Wine gives (a user per "
        "test process); here the profile is the user's own");
  }
  const auto own = platform::profile_folder();
  if (!own) throw std::runtime_error("this process has no profile folder");
  std::filesystem::create_directories(*own);
  return {*own, {"HOME", own->string()}};
}

bool make_fifo(const std::filesystem::path&) { return false; }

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
