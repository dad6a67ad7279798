/*
 * Sums the graphics use of an app's processes and picks the adapter of its highest scoring
 * process; loads add up uncapped and are cut to 100 once at the end.
 */
#include "logic/gpu_usage.h"

#include <cstdint>

#include "base/numbers.h"

namespace trovik::logic {
namespace {

// A sum that is not a number counts as full.
float cap100(float v) { return v <= 100.0f ? v : 100.0f; }

}  // namespace

GroupGpuUsage group_gpu_usage(const std::vector<uint32_t>& pids,
                              const std::unordered_map<uint32_t, ProcessGpu>& procs) {
  GroupGpuUsage u;
  // Starts below zero so that an idle process with no memory can still name its adapter.
  float best = -1.0f;
  for (uint32_t pid : pids) {
    auto it = procs.find(pid);
    if (it == procs.end()) continue;
    const ProcessGpu& p = it->second;
    u.gpu += p.busy;
    u.vram = saturating_add(u.vram, p.vram);
    u.engines.d3 += p.engines.d3;
    u.engines.compute += p.engines.compute;
    u.engines.copy += p.engines.copy;
    u.engines.encode += p.engines.encode;
    u.engines.decode += p.engines.decode;
    if (!p.luid.empty()) {
      // Memory adds one point per 1e9 bytes: 2 percent with 3e9 bytes scores 5 and beats 4 percent
      // with none.
      float score = p.busy + static_cast<float>(p.vram) / 1e9f;
      if (score > best) {
        best = score;
        u.luid = p.luid;
      }
    }
  }
  u.gpu = cap100(u.gpu);
  u.engines = {cap100(u.engines.d3), cap100(u.engines.compute), cap100(u.engines.copy),
               cap100(u.engines.encode), cap100(u.engines.decode)};
  return u;
}

}  // namespace trovik::logic
