// Environment variables on Windows, read through the wide API: a value that
// holds an unpaired surrogate is not valid Unicode; and how PATH is split.
#include "platform/environment.h"

#include <windows.h>

#include "platform/path_search.h"
#include "platform/windows/wide.h"

namespace zur::platform {

namespace {

// The value as the system holds it (UTF-16, possibly not valid Unicode).
std::optional<std::wstring> read_wide(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::wstring wide_name = windows::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set, and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

}  // namespace

std::optional<std::filesystem::path> env_path(std::string_view name) {
  auto value = read_wide(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

EnvValue read_env(std::string_view name) {
  const auto value = read_wide(name);
  if (!value) return {};
  auto text = windows::from_wide(*value);
  if (!text) return {.state = EnvValue::State::NotUnicode, .value = {}};
  return {.state = EnvValue::State::Set, .value = std::move(*text)};
}

std::optional<std::string> env_text(std::string_view name) {
  EnvValue v = read_env(name);
  if (v.state != EnvValue::State::Set) return std::nullopt;
  return std::move(v.value);
}

// PATH is split at ";", quotes keeping a ";" inside a folder.
PathListRule native_path_rule() { return kWindowsPathRule; }

}  // namespace zur::platform
