// The HTTP client on Windows: WinHTTP with the system's proxy settings (or
// none, for loopback), redirects not followed, the whole request under one
// deadline. WinHTTP runs the request asynchronously and this thread waits for
// each step only until the deadline: WinHTTP's own timeouts are not trusted
// to end a blocked step (Wine's do not), so a step still pending then is
// abandoned by closing the request handle, which cancels it.
#include "platform/http.h"

#include <fmt/core.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/streams.h"
#include "platform/unique_handle.h"
#include "platform/windows/os_error.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide.h"

namespace zur::platform {
namespace {

using windows::OwnedHandle;

struct InternetHandleTraits {
  using Native = HINTERNET;
  static constexpr HINTERNET none() { return nullptr; }
  static bool is_open(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { ::WinHttpCloseHandle(h); }
};
// A WinHTTP session, connection or request.
using InternetHandle = UniqueHandle<InternetHandleTraits>;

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
DWORD ms_left(const Deadline& deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 1, INT_MAX));
}

// What one request shares with WinHTTP's callback: the completion of the step
// in progress, and the body WinHTTP sends from. WinHTTP may still use it after
// the caller gave up, until it reports the request handle closing, so the
// callback holds a reference until then.
struct Exchange {
  OwnedHandle completed_event{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::string body;
  // Written by the callback before it sets the event.
  DWORD completion = 0;  // a WINHTTP_CALLBACK_STATUS_ value
  DWORD error = 0;       // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
};
using ExchangeRef = std::shared_ptr<Exchange>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD) {
  auto* ref = reinterpret_cast<ExchangeRef*>(context);
  if (ref == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;  // the last callback of the handle
    return;
  }
  Exchange& exchange = **ref;
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    exchange.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
  } else if (status != WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE &&
             status != WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE) {
    return;
  }
  exchange.completion = status;
  ::SetEvent(exchange.completed_event.get());
}

// Hands the request's callback a reference to `exchange`; the value to pass
// as the request's context, or nothing.
Result<DWORD_PTR> attach(HINTERNET request, const ExchangeRef& exchange) {
  auto ref = std::make_unique<ExchangeRef>(exchange);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref.get());
  if (!::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
    return fail_winhttp();
  if (::WinHttpSetStatusCallback(request, on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail_winhttp();
  }
  // From here the handle's closing frees it.
  ref.release();
  return context;
}

// Waits for the step just started to complete with `expected`, at most until
// the deadline: then the caller closes the request, which cancels the step.
Result<void> completed(Exchange& exchange, const Deadline& deadline, DWORD expected) {
  const DWORD waited = ::WaitForSingleObject(exchange.completed_event.get(), ms_left(deadline));
  if (waited == WAIT_TIMEOUT) return fail(timeout_error());
  if (waited != WAIT_OBJECT_0) return windows::fail_last();
  if (exchange.completion == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
    return fail(winhttp_error(exchange.error));
  if (exchange.completion != expected) return fail("HTTP request failed (out of order)");
  return {};
}

HINTERNET open_session(bool bypass_proxy) {
  // No agent name: WinHTTP then sends no User-Agent header, so a request
  // carries only the headers it needs, as on the other systems.
  const wchar_t* agent = nullptr;
  if (bypass_proxy)
    return ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC);
  HINTERNET h =
      ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC);
  // Systems before Windows 8.1 lack the automatic setting; the configured one is next best.
  if (h == nullptr)
    h = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC);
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

  const auto exchange = std::make_shared<Exchange>();
  if (!exchange->completed_event) return windows::fail_last();
  if (body != nullptr) exchange->body = *body;

  // Declared in this order, closed in the reverse: the request first.
  InternetHandle session{open_session(options.bypass_proxy)};
  if (!session) return fail_winhttp();
  InternetHandle connection{::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0)};
  if (!connection) return fail_winhttp();
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle req{::WinHttpOpenRequest(connection.get(), method, target.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags)};
  if (!req) return fail_winhttp();
  ZUR_ASSIGN_OR_RETURN(const auto context, attach(req.get(), exchange));
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!::WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
    return fail_winhttp();
  if (passed(deadline)) return fail(timeout_error());
  // WinHTTP's own limits too, for what it can end itself.
  const int ms = static_cast<int>(ms_left(deadline));
  if (!::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms)) return fail_winhttp();

  const wchar_t* headers =
      body != nullptr ? L"Content-Type: application/json\r\n" : WINHTTP_NO_ADDITIONAL_HEADERS;
  void* data = body != nullptr ? exchange->body.data() : WINHTTP_NO_REQUEST_DATA;
  const auto size = static_cast<DWORD>(exchange->body.size());
  if (!::WinHttpSendRequest(req.get(), headers, static_cast<DWORD>(-1), data, size, size, context))
    return fail_winhttp();
  ZUR_TRY(completed(*exchange, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE));
  if (!::WinHttpReceiveResponse(req.get(), nullptr)) return fail_winhttp();
  ZUR_TRY(completed(*exchange, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE));

  // The status is all that is wanted: the body is left unread, as closing
  // the request drops it.
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    return fail_winhttp();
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
