// The monitor state behind AppState.monitor and the sampling pass that
// refreshes it. Every reader holds the monitor lock, so it sees one whole pass.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "logic/app_group.h"
#include "logic/fold.h"
#include "logic/gpu_usage.h"
#include "logic/monitor_counters.h"
#include "logic/system_info.h"

namespace trovik::logic {

// The wall and monotonic clocks a pass reads; scripted in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t unix_now() = 0;      // whole seconds since 1970
  virtual uint64_t monotonic_ms() = 0;  // never goes back
};

std::shared_ptr<Clock> system_clock();

// One app group's loads in a snapshot.
struct AppLoad {
  double disk_bps = 0;
  float cpu = 0;
  float gpu = 0;
};

// An app key shared by every snapshot that names the app: the ring holds
// hundreds of entries per key.
using AppKey = std::shared_ptr<const std::string>;

// What the ring keeps of one pass. `apps` holds one entry per app group that
// used the processor, the disk or the graphics in the pass, ordered by key (a
// compact map: the ring keeps 300 of these); an app left out was idle, and
// reads as 0 wherever the ring is read, as an app that was not running.
struct LoadSnapshot {
  std::vector<std::pair<AppKey, AppLoad>> apps;
  uint64_t ts = 0;        // Unix seconds
  uint64_t mem_used = 0;  // physical memory in use, bytes
  float cpu = 0;          // overall processor load, percent
  float gpu = 0;          // busiest graphics adapter, percent
  float core = 0;         // busiest logical processor, percent, 0 to 100
};

// The entry of an app key, or null.
const AppLoad* find_app_load(const LoadSnapshot& snapshot, std::string_view key);

// The whole-machine reading of one pass.
struct SystemSample {
  std::optional<float> disk_ms;    // average time of one transfer, milliseconds
  std::optional<float> disk_busy;  // percent of time the disks were busy, 0 to 100
  std::optional<float> cpu_perf;   // percent of nominal processor speed (may pass 100)
  double net_bps = 0;              // received plus sent, all interfaces
  float cpu = 0;
};

inline constexpr size_t kRingLimit = 300;
inline constexpr size_t kAdapterHistoryLimit = 100;
// The fewest snapshots the graphics findings and the game tip judge from.
inline constexpr size_t kMinSnapshots = 3;

struct MonitorState {
  MonitorState() = default;
  MonitorState(MonitorState&&) = default;
  MonitorState& operator=(MonitorState&&) = default;
  // Closes the graphics query before the disk query.
  ~MonitorState();

  std::unique_ptr<GpuCounters> gpu_counters;    // null when it could not be opened
  std::unique_ptr<DiskCounters> disk_counters;  // null when it could not be opened
  SystemInfo system;
  std::vector<ProcessSample> proc_samples;  // the last pass, in table order
  std::vector<AppGroup> groups;             // the last pass, busiest first
  // This program and its window's view, which the shell names once the view
  // runs: they fold into the program's own group.
  OwnProcesses own;
  std::deque<LoadSnapshot> snapshots;  // oldest first
  uint64_t snapshot_limit = kRingLimit;
  GpuSnapshot graphics;                     // the last pass that could read the graphics counters
  std::deque<SystemSample> system_samples;  // oldest first, at most 300
  uint64_t last_sample = 0;                 // monotonic ms of the previous refresh
  // Busy percent of each adapter in the last passes that read the counters.
  std::unordered_map<std::string, std::deque<float>> adapter_history;
  std::vector<platform::NetworkTotals> networks;
  // One shared text per app key that some snapshot names.
  std::unordered_map<std::string_view, AppKey> app_keys;
  std::string cpu_brand;
  uint64_t cpu_count = 1;
  uint64_t passes = 0;
  float cpu = 0;
  float gpu = 0;
  // Where counters and time come from.
  std::shared_ptr<CounterSource> counters;
  std::shared_ptr<Clock> clock;
};

// Builds the monitor state as start-up does: reads the processor loads and
// memory once, takes the processor count and brand, opens the graphics and
// then the disk query, lists the network interfaces, notes the time and
// refreshes the process table once, so that the first pass has a reading to
// measure against. Nothing here fails: a query that cannot be opened stays
// absent.
MonitorState build_monitor_state(std::shared_ptr<SystemSource> system = os_system_source(),
                                 std::shared_ptr<CounterSource> counters = system_counter_source(),
                                 std::shared_ptr<Clock> clock = system_clock());

// Refreshes the process table, then the processor loads, then the memory.
void refresh_processes(MonitorState& monitor);

// One sampling pass. It never fails; whatever cannot be measured is left out.
void sample_system(MonitorState& monitor);

// Physical memory in use in percent, as the pass left it.
inline float memory_percent(const MonitorState& monitor) {
  return memory_percent(monitor.system.memory);
}

}  // namespace trovik::logic
