// A one-connection TCP server on an ephemeral loopback port, standing in for
// a local model server: it keeps the request it received and answers as the
// test says. Every wait is bounded, so a broken test ends instead of hanging.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace trovik::test {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = ~SOCKET{0};
inline void close_socket(SocketHandle s) { closesocket(s); }
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
inline void close_socket(SocketHandle s) { ::close(s); }
#endif

// How long the server waits for anything before it gives up.
inline constexpr int kServerPatienceMs = 20000;

// Sends without raising SIGPIPE when the probe has already hung up.
inline long send_some(SocketHandle s, const char* data, size_t size) {
#ifdef _WIN32
  return ::send(s, data, static_cast<int>(std::min<size_t>(size, 65536)), 0);
#else
  return ::send(s, data, std::min<size_t>(size, 65536), MSG_NOSIGNAL);
#endif
}

inline long recv_some(SocketHandle s, char* buf, size_t size) {
#ifdef _WIN32
  return ::recv(s, buf, static_cast<int>(size), 0);
#else
  return ::recv(s, buf, size, 0);
#endif
}

inline bool readable(SocketHandle s, int ms) {
#ifdef _WIN32
  fd_set set{};
  set.fd_count = 1;
  set.fd_array[0] = s;
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &tv) > 0;
#else
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
#endif
}

class LoopbackServer {
 public:
  // What the server does once it has read the request.
  struct Script {
    std::string reply;   // sent in one go
    size_t repeat = 1;   // the reply is sent this many times
    bool hold = false;   // keeps the connection open until released
    int trickle_ms = 0;  // with hold: sends one byte of `reply` this often
  };

  explicit LoopbackServer(Script script) : script_(std::move(script)) {
#ifdef _WIN32
    WSADATA data{};
    WSAStartup(0x0202, &data);
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000001);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    release();
    thread_.join();
    close_socket(listener_);
  }

  uint16_t port() const { return port_; }

  // Lets a holding server close its connection.
  void release() { released_ = true; }

  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }

 private:
  // Waits for the socket in short slices, so that release() ends the wait.
  bool wait_readable(SocketHandle s) {
    for (int waited = 0; waited < kServerPatienceMs && !released_; waited += 20) {
      if (readable(s, 20)) return true;
    }
    return false;
  }

  void serve() {
    if (!wait_readable(listener_)) return;
    SocketHandle peer = ::accept(listener_, nullptr, nullptr);
    if (peer == kNoSocket) return;
    read_request(peer);
    for (size_t i = 0; i < script_.repeat && !script_.hold; ++i) send_all(peer, script_.reply);
    hold(peer);
    close_socket(peer);
  }

  void read_request(SocketHandle peer) {
    char buf[4096];
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536 && wait_readable(peer)) {
      long n = recv_some(peer, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    request_ = got;
  }

  static bool send_all(SocketHandle peer, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      long n = send_some(peer, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  void hold(SocketHandle peer) {
    if (!script_.hold) return;
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerPatienceMs);
    size_t next = 0;
    while (!released_ && std::chrono::steady_clock::now() < give_up) {
      const int wait = script_.trickle_ms > 0 ? script_.trickle_ms : 20;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      if (script_.trickle_ms > 0 && !script_.reply.empty()) {
        if (!send_all(peer, std::string(1, script_.reply[next++ % script_.reply.size()]))) return;
      }
    }
  }

  Script script_;
  SocketHandle listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> released_{false};
  std::mutex mutex_;
  std::string request_;
};

}  // namespace trovik::test
