// The overview answer: the live vitals with their recent series, the drives,
// the busiest apps and the ranked findings, built on every poll from cached
// script results and in-memory samples only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/cached_value.h"
#include "base/json.h"
#include "base/shared.h"
#include "diag/drives.h"
#include "diag/finding.h"
#include "gpu/info.h"
#include "logic/classify.h"
#include "logic/monitor.h"
#include "platform/process.h"

namespace trovik::diag {

// The recent passes the rules look at: 300 seconds' worth at the interval,
// to the nearest pass, and 3 when that is below 4.
uint64_t window_size(uint64_t interval_ms);

struct StartupCount {
  bool present = false;  // the cached list is an array
  uint64_t enabled = 0;  // its objects whose "enabled" is true
};

StartupCount count_startup(const Json& items);

// What the overview reads before it takes the monitor lock: the cached script
// results, the drives and the clocks (reading them may be slow).
struct OverviewInputs {
  Json system_facts;
  Json startup_items;
  StartupCount startup;
  gpu::GraphicsInfo graphics;  // for the graphics findings
  std::vector<DriveInfo> drives;
  uint64_t interval_ms = 3000;
  uint64_t uptime_secs = 0;
};

// What a finding builder reads while the monitor lock is held.
struct FindingContext {
  const OverviewInputs& inputs;
  const logic::MonitorState& monitor;
  const Json& health;  // the cached health report, copied inside the monitor lock
  uint64_t window = 3;
  double interval_secs = 3;
};

// A group of findings made after the system findings: it may fold its
// findings into those already listed, then appends the rest with
// append_findings (which drops "all_clear" when one of them is felt).
using FindingBuilder = void (*)(const FindingContext&, std::vector<Finding>& findings);

// The later builders, in the order their findings are appended.
std::span<const FindingBuilder> later_finding_builders();

// One of the busiest apps.
struct TopApp {
  std::string key;
  std::string name;
  logic::AppKind kind = logic::AppKind::app;
  float cpu = 0;
  uint64_t mem = 0;
  uint64_t count = 0;
};

// What the answer takes from the monitor, copied while its lock is held so
// that the JSON is written after it is released.
struct MonitorReading {
  std::string cpu_brand;
  uint64_t cpu_count = 1;
  float cpu = 0;
  float gpu = 0;
  bool has_gpu = false;
  std::vector<float> cpu_series;  // the newest 100 snapshots, oldest first
  std::vector<uint64_t> mem_series;
  std::vector<float> gpu_series;
  platform::MemoryStatus memory;
  uint64_t mem_used = 0;
  std::vector<TopApp> top;  // the first eight app groups
  uint64_t samples = 0;
  uint64_t process_count = 0;
  std::vector<Finding> findings;  // ordered
};

// Everything made under the monitor lock: the figures, then the system
// findings, then (health cache locked and copied inside) the later findings,
// then the order. The caller holds the monitor lock.
MonitorReading read_monitor(const OverviewInputs& in, const logic::MonitorState& monitor,
                            Shared<CachedValue>& health_cache);

// The answer object from the two halves.
Json overview_answer(const OverviewInputs& in, const MonitorReading& reading);

}  // namespace trovik::diag
