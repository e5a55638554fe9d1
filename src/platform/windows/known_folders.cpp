// The profile and roaming application-data folders as the shell reports
// them (known folders), never from USERPROFILE or APPDATA.
#include "platform/known_folders.h"

// windows.h first: the shell headers need its definitions.
#include <windows.h>
//
#include <knownfolders.h>
#include <shlobj.h>

namespace zur::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && raw != nullptr && *raw != L'\0') folder = std::filesystem::path(raw);
  ::CoTaskMemFree(raw);  // also required when the call failed
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> roaming_app_data_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

}  // namespace zur::platform
