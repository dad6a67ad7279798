// Body of the developer view: the programs listening on TCP ports with their
// project, age and memory, the coding agents, developer tools and local AI
// apps, the local model servers, WSL, Docker and graphics memory. It only
// reads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "gpu/info.h"
#include "gpu/model_server.h"
#include "logic/monitor.h"
#include "platform/listening.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::commands {

// Longest command line a port shows, in code points.
inline constexpr size_t kPortCmdChars = 300;

using ListenerSource = std::function<std::optional<std::vector<platform::ListeningSocket>>()>;

// The outside sources the command asks; tests point them at stand-ins.
struct DevSources {
  gpu::ModelServerProbe ollama{11434, 300, 2000, 2000};
  gpu::ModelServerProbe lmstudio{1234, 300, 2000, 2000};
  // The listening sockets where the system lists them itself; where it gives
  // none, the "devtools" script reads them with everything else.
  ListenerSource listeners = platform::listening_sockets;
};

// The developer data: the "devtools" script's object (or, where the system
// lists its sockets itself, the same object built here with the two model
// servers probed and no WSL or Docker), each port joined with the monitor's
// latest pass, plus "groups" and "gpu". Fails with the script runner's
// message.
Result<Json> devtools(const AppState& state, const DevSources& sources = {});

// The pieces, for tests.

// One element per (port, process), by port then process id, each with its
// distinct addresses sorted and joined by ", ".
Json listening_ports_value(const std::vector<platform::ListeningSocket>& sockets);

// {"models": [{"name", "size", "until", "vram"}...], "running": true} for a
// reply with a 2xx status and a JSON object body; null otherwise.
Json ollama_value(const std::optional<std::string>& reply);

// {"models": [{"name"}...], "running": true}, one model per loaded entry of
// "data", for a 2xx reply with a JSON object body; null otherwise.
Json lmstudio_value(const std::optional<std::string>& reply);

// The first 300 code points of the command line, as valid UTF-8.
std::string cut_command_line(std::string_view cmd);

// Adds name, cmd, cwd, project, runSecs, mem, kind and group to each port
// whose process the monitor's latest pass saw; the others stay as they are.
void join_ports(Json& ports, const logic::MonitorState& monitor);

// The next group, from `at` on (which moves past it), of kind "ai", "agent"
// or "dev"; null at the end.
const logic::AppGroup* next_dev_group(const std::vector<logic::AppGroup>& groups, size_t& at);

// The next adapter, from `at` on, with live usage data, as a card: {"busy",
// "integrated", "name", "used", "vram"}; none at the end. The adapters have
// their live keys already.
std::optional<Json> next_gpu_card(const std::vector<gpu::GpuAdapter>& adapters,
                                  const std::vector<logic::AdapterUsage>& usages, size_t& at);

// {"apps": the five apps holding the most graphics memory (100 MiB up, not
// Windows), "cards": every adapter with live usage}.
Json dev_gpu_value(std::vector<gpu::GpuAdapter> adapters, const logic::MonitorState& monitor);

// Everything the command adds under the monitor lock: the joined ports,
// "groups" and "gpu".
Json devtools_answer(Json base, std::vector<gpu::GpuAdapter> adapters,
                     const logic::MonitorState& monitor);

}  // namespace trovik::commands
