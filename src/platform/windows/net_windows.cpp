// Loopback exchanges over a non-blocking Winsock socket, waiting with select
// (WSAPoll misses a refused connection on older Windows 10).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/error.h"
#include "platform/net.h"

namespace trovik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock's macros for these carry C casts; the values are part of its ABI.
constexpr SOCKET kNoSocket = ~SOCKET{0};
constexpr WORD kWinsock22 = 0x0202;
constexpr u_long kLoopback = 0x7F000001;

// Winsock must be started before any socket is made. The static is initialised once, even with
// several threads calling, and a failed start is remembered rather than tried again.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(kWinsock22, &data) == 0;
  }();
  return ready;
}

// Owns one socket and closes it once, which is why it cannot be copied. Creation may fail, so
// get() has to be compared with kNoSocket before use.
class Socket {
 public:
  Socket() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s_ != kNoSocket) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// Call this straight after the failing call, before another Winsock call replaces the thread's
// last error.
std::string net_error() { return os_error_text(WSAGetLastError()); }

// Waits until the socket can be written (or read) or has failed, at most the
// earlier of `wait_ms` from now and the deadline.
bool wait_for(SOCKET s, bool write, uint64_t wait_ms, Clock::time_point deadline) {
  const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(wait_ms));
  // Rounded up, so that a remainder below one microsecond still counts as time left and not as a
  // timeout.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(until - Clock::now()).count();
  if (left <= 0) return false;
  // The set is filled by hand with its single socket. Winsock ignores select's first argument, so
  // 0 is enough.
  fd_set ready{};
  ready.fd_count = 1;
  ready.fd_array[0] = s;
  // Windows reports a refused connection in the exception set, not the writable one; without it a
  // refusal would look like a timeout.
  fd_set failed = ready;
  timeval tv{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
  const int n =
      write ? select(0, nullptr, &ready, &failed, &tv) : select(0, &ready, nullptr, &failed, &tv);
  // A timeout (0) and a failure of select itself (negative) both come back as false.
  return n > 0;
}

Result<void> connect_loopback(SOCKET s, const LoopbackRequest& r, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(r.port);
  address.sin_addr.s_addr = htonl(kLoopback);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {};
  if (WSAGetLastError() != WSAEWOULDBLOCK) return err(net_error());
  if (!wait_for(s, true, r.connect_timeout_ms, deadline)) return err("connection timed out");
  // The wait also ends when the connection has failed, so SO_ERROR is read to tell a refusal from
  // success.
  int error = 0;
  int size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return err(net_error());
  }
  if (error != 0) return err(os_error_text(error));
  return {};
}

Result<void> send_all(SOCKET s, const std::string& bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send takes an int length; pieces of at most 1 MiB keep the cast in range for a string of
    // whatever size.
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 20));
    const int n = send(s, bytes.data() + sent, chunk, 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      // UINT32_MAX milliseconds is about 49 days, so in practice the overall deadline ends this
      // wait.
      if (!wait_for(s, true, UINT32_MAX, deadline)) return err("send timed out");
    } else {
      return err(net_error());
    }
  }
  return {};
}

// Reports no error: a closed connection, a timeout or a failed read simply ends the reading, and
// what has arrived stays in `out`. read_timeout_ms limits each silence, not the whole reply.
void read_reply(SOCKET s, const LoopbackRequest& r, Clock::time_point deadline,
                LoopbackReply& out) {
  char buf[65536];
  while (wait_for(s, false, r.read_timeout_ms, deadline)) {
    const int n = recv(s, buf, sizeof buf, 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (n <= 0) return;
    if (!take_reply_bytes(out, std::string_view(buf, static_cast<size_t>(n)), r.max_reply)) return;
  }
}

}  // namespace

// Connects, sends and reads in turn under one deadline fixed at the start, so time spent in one
// step is lost to the next. Failures up to the end of sending are returned as errors; after that
// the caller gets whatever was read.
Result<LoopbackReply> loopback_exchange(const LoopbackRequest& r) {
  if (!winsock_ready()) return err("Windows sockets are not available");
  const auto deadline = Clock::now() + std::chrono::milliseconds(r.total_timeout_ms);
  Socket sock;
  if (sock.get() == kNoSocket) return err(net_error());
  // Set before connecting, because a blocking connect, send or recv could hold the thread past the
  // deadline.
  u_long non_blocking = 1;
  // FIONBIO is built as an unsigned value; ioctlsocket takes its bits as a long.
  if (ioctlsocket(sock.get(), static_cast<long>(FIONBIO), &non_blocking) != 0) {
    return err(net_error());
  }
  if (auto connected = connect_loopback(sock.get(), r, deadline); !connected) {
    return connected.failure();
  }
  if (auto sent = send_all(sock.get(), r.bytes, deadline); !sent) return sent.failure();
  LoopbackReply reply;
  read_reply(sock.get(), r, deadline, reply);
  return reply;
}

}  // namespace trovik::platform
