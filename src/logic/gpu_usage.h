// Live graphics use: per adapter and per process as the counters give it, and
// per app as the sum of its processes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace trovik::logic {

// Load per kind of graphics engine, percent.
struct GpuEngineUsage {
  float d3 = 0;  // 3D, graphics and GDI engines
  float compute = 0;
  float copy = 0;
  float encode = 0;
  float decode = 0;
};

// The live load of one graphics adapter.
struct AdapterUsage {
  std::string key;  // the adapter's luid text
  uint64_t dedicated = 0;
  uint64_t shared = 0;
  float busy = 0;  // its busiest engine, 0 to 100
  GpuEngineUsage engines;
};

// One process's graphics use.
struct ProcessGpu {
  std::string luid;   // the adapter it is busiest on; empty when none is named
  uint64_t vram = 0;  // dedicated graphics memory, bytes
  uint32_t pid = 0;
  float busy = 0;  // its busiest engine instance, 0 to 100
  GpuEngineUsage engines;
};

// The graphics loads of one sampling pass.
struct GpuSnapshot {
  std::vector<AdapterUsage> adapters;  // by key, ascending bytes
  std::unordered_map<uint32_t, ProcessGpu> procs;
};

// One app's graphics use.
struct GroupGpuUsage {
  std::string luid;  // the adapter of its busiest process; empty when none
  uint64_t vram = 0;
  float gpu = 0;           // summed over processes, capped at 100
  GpuEngineUsage engines;  // each summed, capped at 100
};

// The summed use of the given processes; ids the map lacks are skipped.
GroupGpuUsage group_gpu_usage(const std::vector<uint32_t>& pids,
                              const std::unordered_map<uint32_t, ProcessGpu>& procs);

}  // namespace trovik::logic
