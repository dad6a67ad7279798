// The kernel's tables of TCP sockets (/proc/net/tcp and tcp6) and the socket
// links of /proc/<pid>/fd, parsed from their text, so that captured files
// test them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::platform::linux_files {

struct TcpListener {
  std::string address;  // "127.0.0.1", "::", "::ffff:10.0.0.2"
  uint16_t port = 0;
  uint64_t inode = 0;
};

// The rows in the listen state (0A) of either table; the width of the local
// address tells IPv4 from IPv6. Malformed rows are skipped.
std::vector<TcpListener> parse_tcp_listeners(std::string_view text);

// The inode of a "socket:[12345]" link target; none for any other target.
std::optional<uint64_t> socket_inode(std::string_view link);

}  // namespace trovik::platform::linux_files
