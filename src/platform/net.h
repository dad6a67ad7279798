// One request to a TCP server on this PC's loopback address and its reply,
// bounded in time and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace trovik::platform {

struct LoopbackRequest {
  uint16_t port = 0;
  std::string bytes;  // sent whole
  uint64_t connect_timeout_ms = 300;
  uint64_t read_timeout_ms = 2000;   // the longest wait for the next data
  uint64_t total_timeout_ms = 5000;  // the whole exchange
  size_t max_reply = 4194304;
};

struct LoopbackReply {
  std::string bytes;      // what arrived, at most max_reply bytes
  bool too_long = false;  // the server sent more than max_reply
};

// Connects to 127.0.0.1, sends the request and reads until the server closes
// the connection, a read waits too long, a read fails, the whole exchange
// runs out of time or the reply passes its size; what arrived is kept. Fails
// only when it cannot connect or send.
Result<LoopbackReply> loopback_exchange(const LoopbackRequest& request);

// Adds a received piece to the reply, cut at `most` bytes in all; false once
// the reply is full (it is then marked too long).
inline bool take_reply_bytes(LoopbackReply& reply, std::string_view piece, size_t most) {
  const size_t room = most - reply.bytes.size();
  if (piece.size() > room) {
    reply.bytes.append(piece.substr(0, room));
    reply.too_long = true;
    return false;
  }
  reply.bytes.append(piece);
  return true;
}

}  // namespace trovik::platform
