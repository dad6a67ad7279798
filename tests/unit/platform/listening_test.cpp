// Listening sockets: the kernel's TCP tables parsed from captured text, and
// this process's own listeners found with their owner.
#include "platform/listening.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_support.h"
#include "platform/linux/net_tcp.h"
#endif

namespace trovik::platform {
namespace {

#ifdef _WIN32

TEST(ListeningSockets, WindowsLeavesThemToTheScript) { EXPECT_FALSE(listening_sockets()); }

#else

using linux_files::parse_tcp_listeners;
using linux_files::socket_inode;

std::string rows_text(const std::vector<linux_files::TcpListener>& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += r.address + " " + std::to_string(r.port) + " " + std::to_string(r.inode) + ";";
  }
  return out;
}

// The captures come from a little-endian machine, as the kernel prints each
// address word in the machine's own byte order.
TEST(TcpTables, ListenRowsOnlyWithTheirAddressPortAndInode) {
  EXPECT_EQ(rows_text(parse_tcp_listeners(test::read_file(test::fixture("proc/net_tcp.txt")))),
            "0.0.0.0 8080 41001;127.0.0.1 5353 41002;192.168.0.10 22 41004;");
  EXPECT_EQ(rows_text(parse_tcp_listeners(test::read_file(test::fixture("proc/net_tcp6.txt")))),
            ":: 8080 42001;::1 3000 42002;::ffff:127.0.0.1 80 42003;");
  EXPECT_TRUE(parse_tcp_listeners("").empty());
}

TEST(TcpTables, SocketLinks) {
  EXPECT_EQ(socket_inode("socket:[12345]"), 12345u);
  for (const char* other : {"pipe:[12345]", "socket:[]", "socket:[12a]", "socket:[1", "/dev/null",
                            "anon_inode:[eventpoll]", "socket:[99999999999999999999]"}) {
    EXPECT_FALSE(socket_inode(other)) << other;
  }
}

// A listener on an ephemeral loopback port; its port, or 0 when it failed.
struct Listener {
  explicit Listener(int family) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      size = sizeof *a;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)) {
      return;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd;
  uint16_t port = 0;
};

std::optional<ListeningSocket> find_port(uint16_t port) {
  auto all = listening_sockets();
  if (!all) return std::nullopt;
  auto it = std::find_if(all->begin(), all->end(),
                         [&](const ListeningSocket& s) { return s.port == port; });
  if (it == all->end()) return std::nullopt;
  return *it;
}

TEST(ListeningSockets, OwnLoopbackListenersWithThisProcess) {
  const auto pid = static_cast<uint32_t>(::getpid());
  Listener v4(AF_INET);
  ASSERT_NE(v4.port, 0);
  auto found = find_port(v4.port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, "127.0.0.1");
  EXPECT_EQ(found->pid, pid);

  Listener v6(AF_INET6);
  if (v6.port == 0) GTEST_SKIP() << "no IPv6 loopback here";
  found = find_port(v6.port);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, "::1");
  EXPECT_EQ(found->pid, pid);
}

// An ordinary user cannot look into other users' processes: their sockets
// are still listed, with no owner, and its own keep theirs.
TEST(ListeningSockets, AnOrdinaryUserSeesOthersSocketsWithoutOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
  Listener roots(AF_INET);
  ASSERT_NE(roots.port, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(roots.fd);  // the parent's socket stays the parent's alone
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    // A process that changed its user is not dumpable, which hides even its
    // own /proc/<pid>/fd from it; an ordinary program is.
    ::prctl(PR_SET_DUMPABLE, 1);
    Listener own(AF_INET);
    if (own.port == 0) ::_exit(11);
    auto others = find_port(roots.port);
    auto mine = find_port(own.port);
    if (!others || others->pid != 0) ::_exit(12);
    if (!mine || mine->pid != static_cast<uint32_t>(::getpid())) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

}  // namespace
}  // namespace trovik::platform
