// The two counter queries of the monitor (graphics; disk and processor
// performance), and how one pass's graphics readings become per-adapter and
// per-process loads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/gpu_usage.h"
#include "platform/counters.h"

namespace trovik::logic {

using platform::CounterItem;

// The four arrays of one graphics collection; an array that cannot be read
// is empty.
struct GpuReadings {
  std::vector<CounterItem> engine;             // \GPU Engine(*)\Utilization Percentage
  std::vector<CounterItem> process_memory;     // \GPU Process Memory(*)\Dedicated Usage
  std::vector<CounterItem> adapter_dedicated;  // \GPU Adapter Memory(*)\Dedicated Usage
  std::vector<CounterItem> adapter_shared;     // \GPU Adapter Memory(*)\Shared Usage
};

// The three values of one disk collection; each none when it gives no valid
// value.
struct DiskReadings {
  std::optional<double> latency;      // seconds per transfer
  std::optional<double> idle;         // percent idle time
  std::optional<double> performance;  // percent of nominal processor speed
};

// An open graphics query. Closed when destroyed.
class GpuCounters {
 public:
  virtual ~GpuCounters() = default;
  virtual bool collect() = 0;
  virtual GpuReadings read() = 0;
};

// An open disk and processor-performance query. Closed when destroyed.
class DiskCounters {
 public:
  virtual ~DiskCounters() = default;
  virtual bool collect() = 0;
  virtual DiskReadings read() = 0;
};

// Opens the monitor's queries; null when a query cannot be opened.
class CounterSource {
 public:
  virtual ~CounterSource() = default;
  virtual std::unique_ptr<GpuCounters> open_gpu_counters() = 0;
  virtual std::unique_ptr<DiskCounters> open_disk_counters() = 0;
};

// The system's counters (PDH on Windows; disk and processor counters from
// /proc and sysfs on Linux, where no graphics query opens).
std::shared_ptr<CounterSource> system_counter_source();

// What an instance name of the graphics counters says, such as
// "pid_1234_luid_0x00000000_0x0000D1A3_phys_0_eng_3_engtype_VideoDecode".
struct EngineInstance {
  std::optional<std::string> luid;     // "0x..._0x...", lower case
  std::optional<std::string> engtype;  // case kept
  std::optional<uint32_t> pid;
  std::optional<uint32_t> eng;
  uint32_t phys = 0;
};

EngineInstance parse_engine_instance(std::string_view name);

// Raises the engine kinds that the engine type names to at least value.
void classify_gpu_engine(GpuEngineUsage& usage, std::string_view engtype, float value);

GpuSnapshot build_gpu_snapshot(const std::vector<CounterItem>& engine,
                               const std::vector<CounterItem>& process_memory,
                               const std::vector<CounterItem>& adapter_dedicated,
                               const std::vector<CounterItem>& adapter_shared);

}  // namespace trovik::logic
