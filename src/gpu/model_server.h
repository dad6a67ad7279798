// The probe of a local model server on this PC: which models it holds in
// memory right now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/models.h"

namespace trovik::gpu {

// The request, exactly as the server expects it.
inline constexpr std::string_view kModelServerRequest =
    "GET /api/ps HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

// Where the server listens and how long the probe may take. A reply is read
// until the server closes, a read waits read_timeout_ms, or the whole probe
// has taken total_timeout_ms; a reply over max_reply bytes is not read.
struct ModelServerProbe {
  uint16_t port = 11434;
  uint64_t connect_timeout_ms = 300;
  uint64_t read_timeout_ms = 2000;
  uint64_t total_timeout_ms = 5000;
  size_t max_reply = 4194304;
};

// The loaded models; none when no server answers or its reply is not one.
std::vector<LocalModel> probe_model_server(const ModelServerProbe& probe = {});

// The whole reply of a server on the probe's port to a GET of the path (sent
// as kModelServerRequest is for "/api/ps"); none when nothing answered or the
// reply passed its size.
std::optional<std::string> model_server_get(const ModelServerProbe& probe, std::string_view path);

}  // namespace trovik::gpu
