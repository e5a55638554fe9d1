// The HTTP client on POSIX, through libcurl: one easy handle per request,
// nothing shared between requests but the library's one-time set-up.
#include "platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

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

// The body is never read: the first bytes of it end the transfer, by which
// time the status line has been taken.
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
  // A refused body still leaves the status that came before it.
  if (code == CURLE_WRITE_ERROR && status != 0) return static_cast<int>(status);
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
