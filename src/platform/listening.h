// The TCP ports that programs on this PC listen on, with the process that
// owns each socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovik::platform {

struct ListeningSocket {
  std::string address;  // the local address as text: "0.0.0.0", "::", "127.0.0.1"
  uint16_t port = 0;
  uint32_t pid = 0;  // 0 when the owner cannot be seen (another user's process)
};

// Every TCP socket in the listen state, in no particular order. None where
// the system gives them only to the "devtools" script (Windows).
std::optional<std::vector<ListeningSocket>> listening_sockets();

}  // namespace trovik::platform
