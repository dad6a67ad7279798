// HTTPS through libcurl.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/https.h"

namespace trovik::platform {
namespace {

// What on_data has gathered so far. bytes never grows past max, and too_big records that a chunk
// was turned away for that reason.
struct Body {
  std::string bytes;
  size_t max = 0;
  bool too_big = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * count;
  // Compared by subtraction, which cannot wrap because bytes.size() never exceeds max. With max
  // 100 and 90 bytes held, a chunk of 10 is taken and one of 11 ends the transfer with none of it
  // stored.
  if (n > body->max - body->bytes.size()) {
    body->too_big = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, n);
  return n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The size-fitted deadline, checked as the transfer goes.
struct Progress {
  // Borrowed from the request, which outlives the blocking transfer.
  const HttpsLimits* limits;
  std::chrono::steady_clock::time_point started;
  uint64_t overdue_ms = 0;  // set when the deadline passed
};

int on_progress(void* data, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(data);
  std::optional<uint64_t> size;
  // libcurl gives 0 while the length is unknown, so size then stays empty instead of claiming an
  // empty answer.
  if (total > 0) size = static_cast<uint64_t>(total);
  auto deadline = size_deadline_ms(*p->limits, size);
  if (!deadline) return 0;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - p->started);
  if (static_cast<uint64_t>(spent.count()) <= *deadline) return 0;
  p->overdue_ms = *deadline;
  return 1;  // ends the transfer
}

std::string too_big_text(size_t max) {
  return "the answer is larger than " + std::to_string(max) + " bytes";
}

}  // namespace

Result<HttpsResponse> https_get(const HttpsRequest& request) {
  if (!request.url.starts_with("https://")) return err("not an https address: " + request.url);
  // Concurrent first calls wait here until the one global setup is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return err("the HTTPS library could not start");
  CURL* c = curl.get();
  char message[CURL_ERROR_SIZE] = {};
  Body body{{}, request.limits.max_bytes, false};
  // libcurl keeps the pointer to this list and does not copy it, so it has to live until the
  // transfer ends.
  std::unique_ptr<curl_slist, ListFree> headers;
  if (!request.accept.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  }

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // timers without signals: other threads run
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect_ms));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total_ms));
  if (request.limits.low_speed_bytes > 0 && request.limits.low_speed_secs > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.limits.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.low_speed_secs));
  }
  // Stops an answer whose declared length is too large; on_data counts the bytes of one that
  // declares none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Trovik/" TROVIK_VERSION);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  // Started before the transfer, so looking up the name and connecting count towards the deadline.
  Progress progress{&request.limits, std::chrono::steady_clock::now()};
  if (request.limits.size_rate_bytes > 0) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    // libcurl leaves the progress callback uncalled unless this is 0.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(c);
  // The callbacks' own marks come first: libcurl reports their stops only as a general abort or
  // write error, which would hide the reason.
  if (progress.overdue_ms) return err(size_deadline_text(progress.overdue_ms));
  if (body.too_big || code == CURLE_FILESIZE_EXCEEDED) return err(too_big_text(body.max));
  if (code != CURLE_OK) return err(message[0] ? message : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error is still a result here: a 404 comes back with its status and body, so the caller
  // must check the status.
  return HttpsResponse{static_cast<uint32_t>(status), std::move(body.bytes)};
}

}  // namespace trovik::platform
