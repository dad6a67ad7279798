/*
 * Asks a server on this PC's loopback address for one path and turns the answer about loaded
 * models into a list. A failed exchange and an oversized reply both end as an empty list.
 */
#include "gpu/model_server.h"

#include "platform/net.h"

namespace trovik::gpu {

std::optional<std::string> model_server_get(const ModelServerProbe& probe, std::string_view path) {
  platform::LoopbackRequest request;
  request.port = probe.port;
  // HTTP/1.0 has no chunked transfer coding, so the text after the headers is the plain body the
  // parser expects.
  request.bytes = "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  request.connect_timeout_ms = probe.connect_timeout_ms;
  request.read_timeout_ms = probe.read_timeout_ms;
  request.total_timeout_ms = probe.total_timeout_ms;
  request.max_reply = probe.max_reply;
  auto reply = platform::loopback_exchange(request);
  if (!reply || reply->too_long) return std::nullopt;
  return std::move(reply->bytes);
}

std::vector<LocalModel> probe_model_server(const ModelServerProbe& probe) {
  auto reply = model_server_get(probe, "/api/ps");
  return reply ? parse_model_server_reply(*reply) : std::vector<LocalModel>{};
}

}  // namespace trovik::gpu
