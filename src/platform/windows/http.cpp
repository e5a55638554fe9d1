// The HTTP client on Windows: WinHTTP with the system's proxy settings (or
// none, for loopback), redirects not followed, the whole request under one
// deadline: every WinHTTP timeout is the time left, and the deadline is
// checked again between reads while the response is drained.
#include "platform/http.h"

#include <fmt/core.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

#include "platform/streams.h"
#include "platform/windows/wide.h"

namespace zur::platform {
namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};

Error winhttp_error(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return timeout_error();
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text != nullptr ? text : L"", n);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return Error(fmt::format("HTTP request failed (os error {})", code));
  return Error(fmt::format("{} (os error {})", windows::from_wide_lossy(message), code));
}

std::unexpected<Error> fail_winhttp() { return std::unexpected<Error>(winhttp_error(::GetLastError())); }

// Milliseconds left, at least 1 (0 would mean "no limit" to WinHTTP).
int ms_left(const Deadline& deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
}

Result<void> set_timeouts(HINTERNET h, const Deadline& deadline) {
  if (passed(deadline)) return fail(timeout_error());
  const int ms = ms_left(deadline);
  if (!::WinHttpSetTimeouts(h, ms, ms, ms, ms)) return fail_winhttp();
  return {};
}

HINTERNET open_session(bool bypass_proxy) {
  const wchar_t* agent = L"zur-adapter-sidecar";
  if (bypass_proxy) return ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET h = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
  // Systems before Windows 8.1 lack the automatic setting; the configured one is next best.
  if (h == nullptr) h = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
  return h;
}

Result<int> request(const wchar_t* method, const std::string& url, const std::string* body,
                    const HttpOptions& options) {
  const Deadline deadline = Clock::now() + options.total_limit;
  const std::wstring wide_url = windows::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
    return fail_winhttp();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  InternetHandle session{open_session(options.bypass_proxy)};
  if (session.h == nullptr) return fail_winhttp();
  if (auto ok = set_timeouts(session.h, deadline); !ok) return std::unexpected(std::move(ok.error()));
  InternetHandle connection{::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0)};
  if (connection.h == nullptr) return fail_winhttp();
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle req{::WinHttpOpenRequest(connection.h, method, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, flags)};
  if (req.h == nullptr) return fail_winhttp();
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!::WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) return fail_winhttp();
  if (auto ok = set_timeouts(req.h, deadline); !ok) return std::unexpected(std::move(ok.error()));

  const wchar_t* headers =
      body != nullptr ? L"Content-Type: application/json\r\n" : WINHTTP_NO_ADDITIONAL_HEADERS;
  void* data = body != nullptr ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;
  const DWORD size = body != nullptr ? static_cast<DWORD>(body->size()) : 0;
  if (!::WinHttpSendRequest(req.h, headers, static_cast<DWORD>(-1), data, size, size, 0))
    return fail_winhttp();
  if (auto ok = set_timeouts(req.h, deadline); !ok) return std::unexpected(std::move(ok.error()));
  if (!::WinHttpReceiveResponse(req.h, nullptr)) return fail_winhttp();

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    return fail_winhttp();
  }
  // The body is drained and dropped, within the same deadline.
  std::vector<char> scratch(16 * 1024);
  for (;;) {
    if (auto ok = set_timeouts(req.h, deadline); !ok) return std::unexpected(std::move(ok.error()));
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(req.h, &available)) return fail_winhttp();
    if (available == 0) break;
    DWORD got = 0;
    const DWORD want = std::min<DWORD>(available, static_cast<DWORD>(scratch.size()));
    if (!::WinHttpReadData(req.h, scratch.data(), want, &got)) return fail_winhttp();
    if (got == 0) break;
  }
  return static_cast<int>(status);
}

}  // namespace

Result<int> http_get(const std::string& url, const HttpOptions& options) {
  return request(L"GET", url, nullptr, options);
}

Result<int> http_post_json(const std::string& url, const std::string& body, const HttpOptions& options) {
  return request(L"POST", url, &body, options);
}

}  // namespace zur::platform
