// File-system queries on Windows: wide paths, UTF-8 text at the boundary.
#include "platform/filesystem.h"

#include <windows.h>

#include "platform/nul_paths.h"
#include "platform/windows/file_path.h"
#include "platform/windows/os_error.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide.h"

namespace zur::platform {
namespace {

using windows::fail_last;
using windows::OwnedHandle;

// Opens the path itself for metadata only (links followed; a folder needs
// backup semantics), not inherited by children. A path that names no file
// opens nothing, as a missing file does.
OwnedHandle open_for_metadata(const fs::path& path) {
  if (names_no_file(path)) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    // The last error set here is what canonical reports through fail_last, so a path that names no
    // file fails there just as a missing file does.
    return OwnedHandle();
  }
  // An access mask of 0 asks for no read or write rights, only the attributes. The full share mask
  // lets this open succeed on a file that others hold open for writing or deleting.
  return OwnedHandle(::CreateFileW(windows::file_api_path(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// An empty result covers both a path that cannot be opened and a failed query. The handle closes
// when h leaves scope, whichever way this returns.
std::optional<BY_HANDLE_FILE_INFORMATION> metadata(const fs::path& path) {
  OwnedHandle h = open_for_metadata(path);
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  return info;
}

// Closes the search on every return once the search has started, including the error return after
// the loop.
struct FindCloser {
  HANDLE h;
  ~FindCloser() { ::FindClose(h); }
};

}  // namespace

Result<std::vector<DirEntry>> list_directory(const fs::path& folder) {
  // A path that names no file gets the same error a missing folder would.
  if (names_no_file(folder)) return windows::fail_os(ERROR_PATH_NOT_FOUND);
  WIN32_FIND_DATAW data{};
  // "*" matches every name, including "." and "..", which the loop skips.
  const fs::path pattern = folder / L"*";
  const HANDLE h = ::FindFirstFileExW(windows::file_api_path(pattern).c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (h == INVALID_HANDLE_VALUE) {
    // A drive root without entries has not even "." to return.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND && platform::is_directory(folder)) return entries;
    return fail_last();
  }
  FindCloser closer{h};
  do {
    const std::wstring_view name(data.cFileName);
    // In a do-while, continue jumps to the condition, so FindNextFileW still moves on to the next
    // name.
    if (name == L"." || name == L"..") continue;
    DirEntry entry{.path = folder / std::wstring(name), .kind = DirEntry::Kind::File};
    const DWORD attrs = data.dwFileAttributes;
    // dwReserved0 holds the reparse tag only when the reparse-point attribute is set. Links and
    // junctions are tested first because they also carry the directory attribute. Other reparse
    // points fall through to directory or file.
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      entry.kind = DirEntry::Kind::Symlink;
    } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = DirEntry::Kind::Directory;
    } else if (attrs & FILE_ATTRIBUTE_DEVICE) {
      entry.kind = DirEntry::Kind::Other;
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(h, &data));
  // FindNextFileW returning FALSE ends the loop. Only ERROR_NO_MORE_FILES means the listing is
  // complete; any other error discards the entries gathered so far.
  if (::GetLastError() != ERROR_NO_MORE_FILES) return fail_last();
  return entries;
}

bool exists(const fs::path& path) { return metadata(path).has_value(); }

bool is_directory(const fs::path& path) {
  auto info = metadata(path);
  return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(const fs::path& path) {
  auto info = metadata(path);
  // Anything that is neither a directory nor a device counts as a regular file, and links are
  // followed.
  return info && (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

FileTime modified_or_epoch(const fs::path& path) {
  auto info = metadata(path);
  if (!info) return {};
  // FILETIME splits one 64-bit tick count into two 32-bit halves. For example, high 1 and low 5
  // give (1 << 32) | 5 = 4294967301.
  return file_time_from_windows_ticks(
      (static_cast<std::uint64_t>(info->ftLastWriteTime.dwHighDateTime) << 32) |
      info->ftLastWriteTime.dwLowDateTime);
}

Result<fs::path> canonical(const fs::path& path) {
  OwnedHandle h = open_for_metadata(path);
  if (!h) return fail_last();
  // The buffer starts at MAX_PATH (260). If the path is 300 characters long, the first call
  // returns 301 (the terminator included), which is not below 260. After resizing, the second call
  // returns 300 < 301, and the string is cut to 300.
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail_last();
    if (n < out.size()) {
      out.resize(n);
      return fs::path(out);  // "\\?\C:\..."
    }
    out.resize(n);
  }
}

bool is_absolute(const fs::path& path) { return path.is_absolute(); }

std::optional<std::string> unicode_path_text(const fs::path& path) {
  return windows::from_wide(path.native());
}

Result<fs::path> current_folder() {
  std::error_code ec;
  // The error_code overload reports a failure in ec instead of throwing.
  fs::path folder = fs::current_path(ec);
  if (ec) return fail(ec.message());
  return folder;
}

// Unlike unicode_path_text, which may give nothing, this always returns text.
std::string path_text(const fs::path& path) { return windows::from_wide_lossy(path.native()); }

fs::path path_from_text(std::string_view utf8) { return fs::path(windows::to_wide(utf8)); }

}  // namespace zur::platform
