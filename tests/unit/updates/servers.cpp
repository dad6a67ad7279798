#include "updates/servers.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;
#endif

#include "common/test_support.h"
#include "updates/keys.h"

namespace trovik::test {

std::string TlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void put_response(const std::filesystem::path& root, const std::string& path, int status,
                  const std::string& headers, const std::string& body) {
  std::filesystem::path file = root / path.substr(1);
  std::filesystem::create_directories(file.parent_path());
  write_file(file, "HTTP/1.0 " + std::to_string(status) + " X\r\n" + headers +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

#ifndef _WIN32

TlsServer::TlsServer(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  // Its output goes to a file beside the served folder; a line names the
  // port: "ACCEPT 127.0.0.1:40123".
  std::filesystem::path out = root.parent_path() / (root.filename().string() + ".s_server");
  std::string cert = (keys_dir() / "server.pem").string();
  std::string key = (keys_dir() / "server.key").string();
  std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                   cert,      "-key",     key,       "-HTTP"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;
  // Minutes: the wait ends once the server says its port, and a loaded
  // machine may take many seconds to start it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = "\n" + read_file(out);
    size_t at = text.find("\nACCEPT ");
    size_t end = at == std::string::npos ? at : text.find('\n', at + 1);
    if (end != std::string::npos) {
      port_ = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':', end) + 1)));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TlsServer::~TlsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

SilentServer::SilentServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  // The kernel completes the handshake for the backlog: connections are
  // accepted and nothing is ever sent.
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() {
  if (listener_ >= 0) ::close(listener_);
}

#else

TlsServer::TlsServer(const std::filesystem::path&) {}
TlsServer::~TlsServer() = default;
SilentServer::SilentServer() = default;
SilentServer::~SilentServer() = default;

#endif

}  // namespace trovik::test
