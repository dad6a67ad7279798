#include "gpu/model_server.h"

#include "platform/net.h"

namespace trovik {

std::vector<LocalModel> probe_model_server(const ModelServerProbe& probe) {
  platform::LoopbackRequest request;
  request.port = probe.port;
  request.bytes = std::string(kModelServerRequest);
  request.connect_timeout_ms = probe.connect_timeout_ms;
  request.read_timeout_ms = probe.read_timeout_ms;
  request.total_timeout_ms = probe.total_timeout_ms;
  request.max_reply = probe.max_reply;
  auto reply = platform::loopback_exchange(request);
  if (!reply || reply->too_long) return {};
  return parse_model_server_reply(reply->bytes);
}

}  // namespace trovik
