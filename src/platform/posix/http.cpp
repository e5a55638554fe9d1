// The HTTP client on POSIX, through libcurl: one easy handle per request,
// nothing shared between requests but the library's one-time set-up.
#include "platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/streams.h"

namespace zur::platform {
namespace {

// curl_global_init is not thread-safe itself; once for the process it is.
bool curl_ready() {
  static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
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
  if (!curl_ready()) return fail("the HTTP client could not be initialised");
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail("the HTTP client could not be created");
  CURL* easy = handle.get();

  // Only what HTTP needs goes out: no "Accept" or "Expect: 100-continue" of curl's own.
  curl_slist* raw_headers = curl_slist_append(nullptr, "Accept:");
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers);
  if (raw_headers != nullptr) raw_headers = curl_slist_append(raw_headers, "Expect:");
  if (raw_headers != nullptr && json_body != nullptr)
    raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
  if (raw_headers == nullptr) return fail("the HTTP client could not be created");

  char error_text[CURL_ERROR_SIZE] = {};
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.total_limit).count();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Signals would reach other threads' system calls; the limit works without them.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms > 0 ? limit_ms : 1));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  StatusWatch watch;
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &watch);
  // A proxy's answer to CONNECT is no response of the agent's.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, refuse_body);
  if (options.bypass_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  if (json_body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  }

  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OPERATION_TIMEDOUT) return fail(timeout_error());
  // The transfer ended on purpose once the status and headers were in (or
  // at a body byte): the status stands.
  if (code == CURLE_WRITE_ERROR) {
    if (watch.final_headers_complete) return static_cast<int>(watch.status);
    if (status != 0) return static_cast<int>(status);
  }
  if (code != CURLE_OK)
    return fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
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
