// HTTPS through WinHTTP, with the system's certificate store and TLS.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/https.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace trovik::platform {
namespace {

using HttpHandle = win::Unique<WinHttpCloseHandle>;

// WinHTTP's own codes (12001 and up) have their texts in winhttp.dll.
std::string failure(DWORD code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address here,
  // which is why the address of this pointer is cast below and why the buffer goes back through
  // LocalFree.
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? win::from_wide(std::wstring_view(text, n)) : "";
  if (text) LocalFree(text);
  // System message texts usually end in a line break, which would split the message from the code
  // that with_os_code adds.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  if (message.empty()) message = "WinHTTP error";
  return with_os_code(message, code);
}

// GetLastError is read before any other call can replace it. In a `return last_failure()` the
// error is built before the caller's handles are closed, so closing them cannot change the code.
Error last_failure() { return err(failure(GetLastError())); }

// WinHTTP takes its timeouts as int. A value of 3,000,000,000 ms would turn negative in a plain
// cast, so it becomes 2,147,483,647 instead.
int clamp_ms(uint64_t ms) { return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms); }

}  // namespace

// Runs one blocking GET and returns the status with the whole body. An HTTP error status such as
// 404 is still a response; an error result means the request was refused, failed, or broke a
// limit. The session, connection and request handles are declared in the order they depend on each
// other, so they close in reverse on every return.
Result<HttpsResponse> https_get(const HttpsRequest& request) {
  if (!request.url.starts_with("https://")) return err("not an https address: " + request.url);
  if (!request.ca_file.empty()) return err("a certificate authority file is not used on Windows");
  const HttpsLimits& limits = request.limits;
  auto started = std::chrono::steady_clock::now();

  std::wstring url = win::to_wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `url` instead of
  // copying. The parts are therefore not null-terminated, must be read with their lengths, and are
  // valid only while `url` is unchanged.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return last_failure();
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return err("not an https address: " + request.url);
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  std::wstring agent = L"Trovik/" + win::to_wide(TROVIK_VERSION);
  HttpHandle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return last_failure();
  // Each wait is bounded; the whole request is checked against total_ms
  // between reads. A receive wait doubles as the low-speed limit.
  int receive_ms = limits.low_speed_secs > 0 ? clamp_ms(uint64_t{limits.low_speed_secs} * 1000)
                                             : clamp_ms(limits.total_ms ? limits.total_ms : 60'000);
  int connect_ms = clamp_ms(limits.connect_ms);
  // The four values are for name resolution, connecting, sending and receiving, in that order.
  // WinHTTP reads 0 as no time limit.
  if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, receive_ms, receive_ms)) {
    return last_failure();
  }
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  // Set on the session before the request is opened, so that the request inherits it.
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  HttpHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return last_failure();
  HttpHandle req(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE));
  if (!req) return last_failure();
  std::wstring headers;
  if (!request.accept.empty()) headers = L"Accept: " + win::to_wide(request.accept) + L"\r\n";
  // The header length is counted in characters, not bytes. WinHttpReceiveResponse has to succeed
  // before status, headers or body can be queried.
  if (!WinHttpSendRequest(req.get(),
                          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.get(), nullptr)) {
    return last_failure();
  }

  // A redirect may only have led to another https address.
  DWORD final_len = 0;
  // The first call has no buffer and only reports the size needed, in bytes, hence the division by
  // sizeof(wchar_t) for the string's length.
  WinHttpQueryOption(req.get(), WINHTTP_OPTION_URL, nullptr, &final_len);
  std::wstring final_url(final_len / sizeof(wchar_t), L'\0');
  if (final_len > 0 &&
      WinHttpQueryOption(req.get(), WINHTTP_OPTION_URL, final_url.data(), &final_len)) {
    if (final_url.rfind(L"https://", 0) != 0)
      return err("redirected to an address that is not https");
  }

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return last_failure();
  }

  HttpsResponse response{static_cast<uint32_t>(status), {}};
  DWORD length = 0;
  DWORD length_size = sizeof length;
  std::optional<uint64_t> size;
  // A missing length, as in a chunked answer, is no error: `size` stays empty and size_deadline_ms
  // is told that the size is unknown.
  if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &length, &length_size,
                          WINHTTP_NO_HEADER_INDEX)) {
    size = length;
  }
  const auto deadline = size_deadline_ms(limits, size);
  // The low-speed limit, as libcurl keeps it: each span of low_speed_secs
  // must bring low_speed_bytes a second on average.
  auto span_start = std::chrono::steady_clock::now();
  uint64_t span_bytes = 0;
  // The limits are tested before each read, not during one, so a blocked read can overrun them by
  // its own wait.
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto spent = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
    if (limits.total_ms > 0 && spent > limits.total_ms) {
      return err("the request took longer than " + std::to_string(limits.total_ms) + " ms");
    }
    if (deadline && spent > *deadline) return err(size_deadline_text(*deadline));
    // With 100 bytes a second over 30 seconds, a span must bring 3,000 bytes. The product is taken
    // in 64 bits so that it cannot wrap, and a passed span starts a new count from zero.
    if (limits.low_speed_bytes > 0 && limits.low_speed_secs > 0 &&
        now - span_start >= std::chrono::seconds(limits.low_speed_secs)) {
      if (span_bytes < uint64_t{limits.low_speed_bytes} * limits.low_speed_secs) {
        return err("the transfer was slower than " + std::to_string(limits.low_speed_bytes) +
                   " bytes a second for " + std::to_string(limits.low_speed_secs) + " seconds");
      }
      span_start = now;
      span_bytes = 0;
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req.get(), &available)) return last_failure();
    // Zero available bytes after a successful query mark the end of the body.
    if (available == 0) break;
    // The body never grows past max_bytes, so the subtraction cannot wrap. With a limit of 1,000
    // and 900 bytes held, 101 more are refused before any memory is reserved for them.
    if (available > limits.max_bytes - response.body.size()) {
      return err("the answer is larger than " + std::to_string(limits.max_bytes) + " bytes");
    }
    size_t at = response.body.size();
    response.body.resize(at + available);
    DWORD got = 0;
    if (!WinHttpReadData(req.get(), response.body.data() + at, available, &got))
      return last_failure();
    // A read may bring fewer bytes than were announced; the unused tail is cut so that the next
    // read appends directly after the real data.
    response.body.resize(at + got);
    span_bytes += got;
  }
  return response;
}

}  // namespace trovik::platform
