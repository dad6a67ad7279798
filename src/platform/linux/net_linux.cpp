// Loopback exchanges over non-blocking sockets, waiting with poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/error.h"
#include "platform/linux/fd.h"
#include "platform/net.h"

namespace trovik::platform {
namespace {

using Clock = std::chrono::steady_clock;

// In host byte order; connect_loopback converts it for the socket address.
constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// Waits for the events until the earlier of `wait_ms` from now and the
// deadline; false when the time ran out or poll failed.
bool wait_for(int fd, short events, uint64_t wait_ms, Clock::time_point deadline) {
  const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(wait_ms));
  while (true) {
    // Rounded up, so that a last fraction of a millisecond is still waited for instead of counting
    // as no time left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // The cap keeps the value within poll's int. When a capped poll ends with nothing ready, the
    // loop goes on with the time that remains.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
    // poll also reports errors and hang-ups here, so true means the next socket call will have
    // something to tell, not that it will succeed.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

Result<void> connect_loopback(int fd, const LoopbackRequest& r, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(r.port);
  address.sin_addr.s_addr = htonl(kLoopback);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {};
  if (errno != EINPROGRESS) return err(os_error_text(errno));
  // Becoming writable only says that the attempt has ended; SO_ERROR below says whether it
  // connected.
  if (!wait_for(fd, POLLOUT, r.connect_timeout_ms, deadline)) return err("connection timed out");
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return err(os_error_text(errno));
  if (error != 0) return err(os_error_text(error));
  return {};
}

Result<void> send_all(int fd, const std::string& bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a signal
    // that would end the program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The huge wait leaves the deadline as the limit that counts.
      if (!wait_for(fd, POLLOUT, UINT32_MAX, deadline)) return err("send timed out");
    } else {
      return err(os_error_text(errno));
    }
  }
  return {};
}

// The read timeout starts afresh for each wait, while the deadline bounds them all together. A
// timeout, a closed connection, an error or a refusal by take_reply_bytes ends the reading without
// a failure: the caller gets whatever had arrived, perhaps nothing.
void read_reply(int fd, const LoopbackRequest& r, Clock::time_point deadline, LoopbackReply& out) {
  char buf[65536];
  while (wait_for(fd, POLLIN, r.read_timeout_ms, deadline)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    if (!take_reply_bytes(out, std::string_view(buf, static_cast<size_t>(n)), r.max_reply)) return;
  }
}

}  // namespace

Result<LoopbackReply> loopback_exchange(const LoopbackRequest& r) {
  // Taken once, before the socket exists, so connecting, sending and reading all draw on the same
  // total.
  const auto deadline = Clock::now() + std::chrono::milliseconds(r.total_timeout_ms);
  posix::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return err(os_error_text(errno));
  if (auto connected = connect_loopback(sock.get(), r, deadline); !connected) {
    return connected.failure();
  }
  if (auto sent = send_all(sock.get(), r.bytes, deadline); !sent) return sent.failure();
  LoopbackReply reply;
  read_reply(sock.get(), r, deadline, reply);
  return reply;
}

}  // namespace trovik::platform
