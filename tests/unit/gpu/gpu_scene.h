// A graphics scene made by hand: app groups with their processes' graphics
// use, the adapters' live counters, recent statistics and the graphics data.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "gpu/checks.h"
#include "gpu/info.h"
#include "gpu/live.h"
#include "logic/app_group.h"
#include "logic/gpu_usage.h"

namespace trovik::test {

using trovik::kGiB;
using trovik::kMiB;
// A fixed clock in seconds, so that ages and time windows come out the same on each run.
inline constexpr uint64_t kNow = 1720000000;
inline constexpr uint64_t kDay = 86400;
// The same texts that info_test expects for the NVIDIA card and the Intel chip of its laptop
// fixture.
inline constexpr const char* kCardLuid = "0x00000000_0x0000e2f1";
inline constexpr const char* kChipLuid = "0x00000000_0x0000d1a3";

struct GpuScene {
  gpu::GraphicsInfo info;
  logic::GpuSnapshot sample;
  std::vector<logic::AppGroup> groups;
  gpu::AppStatsMap stats;
  std::vector<gpu::LocalModel> models;
  uint64_t now = kNow;
  uint32_t own_pid = 4242;
  // Grows by one for each process made, so no two apps share a pid. From 1000 there is room for
  // 3,242 processes before it reaches own_pid.
  uint32_t next_pid = 1000;

  // The reference points into a vector: the next call may move the adapters and leave it dangling,
  // so use it at once.
  gpu::GpuAdapter& adapter(const std::string& name, gpu::GpuVendor vendor, uint64_t vram,
                           bool integrated, const std::string& luid = "") {
    gpu::GpuAdapter a;
    a.name = name;
    a.vendor = vendor;
    a.vram = vram;
    a.integrated = integrated;
    if (!luid.empty()) {
      // Sets the listed ids and the matched one together, so such an adapter needs no
      // match_adapter_luids call.
      a.luids = {luid};
      a.luid = luid;
    }
    info.adapters.push_back(std::move(a));
    return info.adapters.back();
  }

  // The usual laptop: a built-in Intel chip and an NVIDIA card, both live.
  void laptop(uint64_t card_used = 2 * kGiB) {
    adapter("Intel(R) UHD Graphics", gpu::GpuVendor::intel, 128 * kMiB, true, kChipLuid);
    adapter("NVIDIA GeForce RTX 4060 Laptop GPU", gpu::GpuVendor::nvidia, 8 * kGiB, false,
            kCardLuid);
    usage(kChipLuid, 100 * kMiB, 0, 5);
    usage(kCardLuid, card_used, 0, 30);
  }

  logic::AdapterUsage& usage(const std::string& key, uint64_t dedicated, uint64_t shared,
                             float busy) {
    logic::AdapterUsage u;
    u.key = key;
    u.dedicated = dedicated;
    u.shared = shared;
    u.busy = busy;
    sample.adapters.push_back(std::move(u));
    return sample.adapters.back();
  }

  // An app with one process per (luid, busy, vram) entry.
  logic::AppGroup& app(const std::string& key, const std::string& name, logic::AppKind kind,
                       const std::string& exe, std::vector<logic::ProcessGpu> procs = {}) {
    logic::AppGroup g;
    g.key = key;
    g.name = name;
    g.kind = kind;
    g.exe = exe;
    for (logic::ProcessGpu& p : procs) {
      p.pid = next_pid++;
      g.pids.push_back(p.pid);
      // Plain sums without a cap: processes at 60, 50 and 10 give the app 120.
      g.gpu += p.busy;
      g.vram += p.vram;
      // The pid links a group to its processes' figures, which also say which adapter each one
      // runs on.
      sample.procs[p.pid] = p;
    }
    // An app without entries still gets a pid, but that pid has no sample, as for a process the
    // counters did not see.
    if (g.pids.empty()) g.pids.push_back(next_pid++);
    g.count = g.pids.size();
    groups.push_back(std::move(g));
    return groups.back();
  }

  static logic::ProcessGpu proc(const std::string& luid, float busy, uint64_t vram = 0,
                                logic::GpuEngineUsage engines = {}) {
    logic::ProcessGpu p;
    p.luid = luid;
    p.busy = busy;
    p.vram = vram;
    p.engines = engines;
    return p;
  }

  std::vector<gpu::GpuIssue> issues() const {
    return gpu::build_gpu_issues({info, sample, groups, stats, models, now, own_pid});
  }
};

// Keeps duplicates and their order, so a test can also check that an issue appears once.
inline std::vector<gpu::GpuIssue> with_issue_id(const std::vector<gpu::GpuIssue>& issues,
                                                std::string_view id) {
  std::vector<gpu::GpuIssue> out;
  for (const gpu::GpuIssue& i : issues) {
    if (i.id == id) out.push_back(i);
  }
  return out;
}

}  // namespace trovik::test
