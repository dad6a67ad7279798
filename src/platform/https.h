// HTTPS GET for the updater: certificate and host checks always on, https
// addresses only (redirects too), and time and size limits on every request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace trovik::platform {

struct HttpsLimits {
  uint32_t connect_ms = 15'000;
  uint32_t total_ms = 0;  // the whole request; 0 = no limit
  // Ends a transfer that stays below this many bytes a second for
  // low_speed_secs seconds; 0 = no such check.
  uint32_t low_speed_bytes = 0;
  uint32_t low_speed_secs = 0;
  size_t max_bytes = 1 << 20;  // the most a body may hold
};

struct HttpsRequest {
  std::string url;
  std::string accept;  // the Accept header; none when empty
  // A PEM file of certificate authorities trusted in place of the system's
  // (tests). Windows has only the system's store and refuses one.
  std::string ca_file;
  HttpsLimits limits;
};

struct HttpsResponse {
  uint32_t status = 0;
  std::string body;
};

// Any answer of the server, whatever its status; an error text when there is
// none (no connection, a certificate refused, a time limit, a body over the
// limit, an address or redirect that is not https).
Result<HttpsResponse> https_get(const HttpsRequest& request);

}  // namespace trovik::platform
