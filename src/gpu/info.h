// Graphics data: what the "gpu_info" script learned about the graphics
// adapters, displays, driver crashes, Windows settings and per-app
// preferences, read into plain records, and the small rules the graphics
// report and checks share about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace trovik::gpu {

// Who made an adapter.
enum class GpuVendor { nvidia, amd, intel, other };

// The text the graphics report carries: "nvidia", "amd", "intel", "other".
std::string_view to_text(GpuVendor vendor);

struct GpuAdapter {
  std::string name;
  GpuVendor vendor = GpuVendor::other;
  std::vector<std::string> luids;  // "0x<high>_0x<low>", as the counters name adapters
  std::string luid;                // the key of its live counters; set by match_adapter_luids
  std::string driver;              // version as Windows gives it
  uint64_t vram = 0;               // dedicated memory, bytes
  uint64_t driver_ts = 0;          // driver date, Unix seconds; 0 when unknown
  uint64_t install_ts = 0;         // when the driver was installed; 0 when unknown
  bool integrated = false;         // built into the processor or chipset
};

struct DisplayInfo {
  std::string name;
  std::string adapter;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t hz = 0;
  uint32_t max_hz = 0;  // highest rate at the current resolution
  bool primary = false;
};

struct GraphicsSetup {
  std::optional<bool> hags;  // absent when Windows has no such setting
  bool game_mode = true;
  std::string power_plan;
  bool power_saver = false;
  bool has_battery = false;
  bool on_battery = false;
  bool wsl = false;
  bool wsl_gpu = false;
  bool wsl_cuda = false;
  bool docker = false;
  std::string cuda;  // the CUDA version nvidia-smi reports; empty when none
};

// Windows' per-program choice: 0 let Windows decide, 1 power-saving chip,
// 2 graphics card.
struct GpuPref {
  std::string exe;
  uint32_t pref = 0;
};

struct GraphicsInfo {
  std::vector<GpuAdapter> adapters;  // script order, virtual adapters left out
  std::vector<DisplayInfo> displays;
  std::vector<uint64_t> crashes;  // Unix times the display driver was restarted
  GraphicsSetup setup;
  std::vector<GpuPref> prefs;
};

// Reads the cached script result; when it lists no adapters, the system
// facts' "gpus" stand in. Never fails: anything missing or of the wrong type
// reads as its default (a number counts only when it is a whole number from
// 0 up; 32-bit fields keep its low bits).
GraphicsInfo parse_graphics_info(const Json& system_facts, const Json& graphics);

// The adapters of a list, in order, virtual ones skipped.
std::vector<GpuAdapter> parse_gpu_adapters(const Json& list);

// The next preference of the "prefs" list from position `at` on (which moves
// past it); elements without an exe text are skipped.
std::optional<GpuPref> next_gpu_pref(const Json& list, size_t& at);

// Remote, mirroring, virtual and basic drivers: never a real graphics chip.
bool is_virtual_adapter(std::string_view name);

// The discrete adapter with the most memory, else any real one with the
// most; on equal memory the later one. Null when none is real.
const GpuAdapter* main_gpu(const std::vector<GpuAdapter>& adapters);

// The crash times of the last 30 days that came after the main adapter's
// driver was released or installed, in order.
std::vector<uint64_t> recent_driver_crashes(const GraphicsInfo& info, uint64_t now);

// "(R)", "(TM)" and "(tm)" removed, double blanks halved, ends trimmed.
std::string clean_hw_name(std::string_view text);

// The vendor's driver download page; empty for other vendors.
std::string_view driver_download_url(GpuVendor vendor);

}  // namespace trovik::gpu
