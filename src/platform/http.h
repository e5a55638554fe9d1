// A minimal HTTP client for talking to agents on this machine: one request,
// a total time limit, the status code out. Response bodies are never read.
// POSIX: libcurl. Windows: WinHTTP.
#pragma once

#include <string>

#include "util/error.h"
#include "util/timing.h"

namespace zur::platform {

struct HttpOptions {
  // The whole request, connection to last byte, must fit in this time; a
  // request that does not fails with an is_timeout() error.
  Clock::duration total_limit = std::chrono::seconds(15);
  // Reach the host directly, never through a configured proxy (loopback).
  bool bypass_proxy = false;
};

// Redirects are not followed: a 3xx is returned as its status.
Result<int> http_get(const std::string& url, const HttpOptions& options);
// Sends `body` with "Content-Type: application/json".
Result<int> http_post_json(const std::string& url, const std::string& body, const HttpOptions& options);

}  // namespace zur::platform
