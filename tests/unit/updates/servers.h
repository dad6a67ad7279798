// Servers on loopback for the update tests (Linux): Debian's openssl
// s_server answering with whole HTTP responses read from files, over TLS
// with the certificate that tests/updates/make_keys.sh made; and a listener
// that accepts connections and never answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace trovik::test {

class TlsServer {
 public:
  // Serves the files of `root`, each a complete HTTP response, from a free
  // port of 127.0.0.1. port() is 0 when the server could not start.
  explicit TlsServer(const std::filesystem::path& root);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  int pid_ = -1;
  uint16_t port_ = 0;
};

// Puts a complete HTTP response into root/path.
void put_response(const std::filesystem::path& root, const std::string& path, int status,
                  const std::string& headers, const std::string& body);

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
};

}  // namespace trovik::test
