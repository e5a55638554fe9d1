// The HTTP client on POSIX, through libcurl: one easy handle per request,
// nothing shared between requests but the library's one-time set-up.
#include "platform/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/streams.h"

namespace zur::platform {
namespace {

// libcurl is loaded with the first request, not with the program: with the
// TLS, directory and Kerberos libraries it pulls in it is three dozen shared
// objects whose loading and set-up cost every start of the program about
// ten milliseconds, more than a small listing takes, while only WorkBuddy's
// desktop check ever makes a request.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The library the build was made against, by the name it is installed under.
constexpr const char* kCurlLibrary = "libcurl.so.4";

Curl load_curl() {
  Curl curl;
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return curl;
  const auto take = [library](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
    return function != nullptr;
  };
  const bool found =
      take(curl.global_init, "curl_global_init") && take(curl.easy_init, "curl_easy_init") &&
      take(curl.easy_cleanup, "curl_easy_cleanup") && take(curl.easy_setopt, "curl_easy_setopt") &&
      take(curl.easy_perform, "curl_easy_perform") && take(curl.easy_getinfo, "curl_easy_getinfo") &&
      take(curl.easy_strerror, "curl_easy_strerror") && take(curl.slist_append, "curl_slist_append") &&
      take(curl.slist_free_all, "curl_slist_free_all");
  // The library stays loaded for the rest of the process, as a linked one would.
  if (!found) curl.global_init = nullptr;
  return curl;
}

// The library, loaded and set up once for the process (curl_global_init is
// not thread-safe itself; once for the process it is); null when it cannot
// be had.
const Curl* curl_library() {
  static const Curl curl = load_curl();
  static const bool ready = curl.global_init != nullptr && curl.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready ? &curl : nullptr;
}

struct EasyDeleter {
  const Curl* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct HeaderListDeleter {
  const Curl* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// The status of the response being received, read from its status line.
struct StatusWatch {
  long status = 0;
  bool final_headers_complete = false;
};

// The body is never read: the transfer ends at the blank line after the
// final response's headers, before any of the body has to arrive (a server
// may send its headers at once and its body much later). An interim 1xx
// response's headers are followed by the real one, so they end nothing.
// Ending here is a short count, which libcurl reports as CURLE_WRITE_ERROR.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto& watch = *static_cast<StatusWatch*>(context);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 204"
    const std::size_t blank = line.find(' ');
    long status = 0;
    for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i)
      status = status * 10 + (line[i] - '0');
    watch.status = status;
  } else if ((line == "\r\n" || line == "\n") && watch.status >= 200) {
    watch.final_headers_complete = true;
    return 0;
  }
  return line.size();
}

// The header callback ends every transfer before its body; should a body
// byte still come here, it is refused all the same.
std::size_t refuse_body(char*, std::size_t, std::size_t, void*) { return 0; }

Result<int> perform(const std::string& url, const std::string* json_body, const HttpOptions& options) {
  const Curl* curl = curl_library();
  if (curl == nullptr) return fail("the HTTP client could not be initialised");
  std::unique_ptr<CURL, EasyDeleter> handle(curl->easy_init(), EasyDeleter{curl});
  if (!handle) return fail("the HTTP client could not be created");
  CURL* easy = handle.get();

  // Only what HTTP needs goes out: no "Accept" or "Expect: 100-continue" of curl's own.
  curl_slist* raw_headers = curl->slist_append(nullptr, "Accept:");
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers, HeaderListDeleter{curl});
  if (raw_headers != nullptr) raw_headers = curl->slist_append(raw_headers, "Expect:");
  if (raw_headers != nullptr && json_body != nullptr)
    raw_headers = curl->slist_append(raw_headers, "Content-Type: application/json");
  if (raw_headers == nullptr) return fail("the HTTP client could not be created");

  char error_text[CURL_ERROR_SIZE] = {};
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.total_limit).count();
  curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl->easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Signals would reach other threads' system calls; the limit works without them.
  curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms > 0 ? limit_ms : 1));
  curl->easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  StatusWatch watch;
  curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl->easy_setopt(easy, CURLOPT_HEADERDATA, &watch);
  // A proxy's answer to CONNECT is no response of the agent's.
  curl->easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, refuse_body);
  if (options.bypass_proxy) curl->easy_setopt(easy, CURLOPT_NOPROXY, "*");
  if (json_body != nullptr) {
    curl->easy_setopt(easy, CURLOPT_POSTFIELDS, json_body->data());
    curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }

  const CURLcode code = curl->easy_perform(easy);
  long status = 0;
  curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OPERATION_TIMEDOUT) return fail(timeout_error());
  // The transfer ended on purpose once the status and headers were in (or
  // at a body byte): the status stands.
  if (code == CURLE_WRITE_ERROR) {
    if (watch.final_headers_complete) return static_cast<int>(watch.status);
    if (status != 0) return static_cast<int>(status);
  }
  if (code != CURLE_OK)
    return fail(error_text[0] != '\0' ? std::string(error_text) : curl->easy_strerror(code));
  return static_cast<int>(status);
}

}  // namespace

Result<int> http_get(const std::string& url, const HttpOptions& options) {
  return perform(url, nullptr, options);
}

Result<int> http_post_json(const std::string& url, const std::string& body, const HttpOptions& options) {
  return perform(url, &body, options);
}

}  // namespace zur::platform
