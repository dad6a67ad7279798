// Bodies of the graphics commands: the graphics report and the per-app
// graphics preference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "gpu/model_server.h"
#include "store/app_registry.h"
#include "winps/winps.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::commands {

// The outside tools the report asks; tests point them at stand-ins.
struct GraphicsProbes {
  winps::NvidiaSmiPlaces nvidia = winps::nvidia_smi_places();
  gpu::ModelServerProbe model_server;
};

// The graphics report. The "gpu_info" script runs again when the cache is
// empty, on a full refresh, or after 300 seconds; it, nvidia-smi and the
// model server probe all run before the monitor lock is taken. Never fails.
Json graphics(const AppState& state, bool full, const GraphicsProbes& probes = {});

// The program's whole graphics preference value, however long (a value cut
// at the registry read's usual limit would lose its end when written back);
// none when it cannot be read.
std::optional<std::string> read_gpu_pref(std::string_view exe);

// Writes the choice for the program, keeping the value's other parts in
// order; undoing a change writes the earlier choice through it.
[[nodiscard]] store::RegStatus write_gpu_pref(std::string_view exe, uint32_t pref);

// What the page is told when writing the preference failed: the system's text,
// or the refusal in the user's words (never the error kind's own name).
std::string gpu_pref_failure_text(const Error& failure);

// Sets which graphics chip Windows gives the program (0 let Windows decide,
// 1 power-saving, 2 graphics card), records the change with the earlier
// choice for undo and marks the graphics data stale: {"ok": true}.
Result<Json> set_gpu_pref(const AppState& state, const std::string& exe, uint32_t pref);

}  // namespace trovik::commands
