// HTTPS GET for the updater: certificate and host checks always on, https
// addresses only (redirects too), and time and size limits on every request.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  // A deadline for the whole transfer that fits its size: size_grace_ms plus
  // a second for every size_rate_bytes of the size the server gives (of
  // max_bytes while it gives none); 0 = no such deadline. A trickle just
  // above the low-speed limit then still ends.
  uint32_t size_rate_bytes = 0;
  uint32_t size_grace_ms = 0;
};

// The size-fitted deadline in milliseconds from the start of the request;
// nothing when the limits set none.
inline std::optional<uint64_t> size_deadline_ms(const HttpsLimits& limits,
                                                std::optional<uint64_t> size) {
  if (limits.size_rate_bytes == 0) return std::nullopt;
  const uint64_t bytes = std::min<uint64_t>(size.value_or(limits.max_bytes), limits.max_bytes);
  return uint64_t{limits.size_grace_ms} + bytes * 1000 / limits.size_rate_bytes;
}

inline std::string size_deadline_text(uint64_t ms) {
  return "the download took longer than " + std::to_string(ms / 1000) + " s for its size";
}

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
