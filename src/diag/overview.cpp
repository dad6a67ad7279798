/*
 * Produces the overview in two stages. read_monitor copies the figures out of the live state, has
 * the system findings made, lets the later builders change and extend that same list, and sorts it
 * last. overview_answer then writes the JSON from that copy and the inputs alone, so it needs no
 * lock. The window and the interval are worked out once and handed to all the rules, which
 * therefore judge the same stretch of time.
 */
#include "diag/overview.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "diag/gpu_findings.h"
#include "diag/health_findings.h"
#include "diag/system_findings.h"

namespace trovik::diag {
namespace {

constexpr size_t kSeriesLength = 100;
constexpr size_t kTopApps = 8;

// The graphics findings, then the load, boot and health findings.
constexpr std::array<FindingBuilder, 2> kLaterBuilders{add_gpu_findings, add_load_health_findings};

template <class T, class F>
std::vector<T> series(const std::deque<logic::LoadSnapshot>& ring, F field) {
  std::vector<T> out;
  const size_t n = std::min(ring.size(), kSeriesLength);
  out.reserve(n);
  // n never exceeds the ring's size, so the start stays inside it; an empty ring gives an empty
  // series.
  for (auto it = ring.end() - static_cast<std::ptrdiff_t>(n); it != ring.end(); ++it) {
    out.push_back(field(*it));
  }
  return out;
}

Json float_array(const std::vector<float>& values) {
  Json out = Json::array();
  for (float v : values) out.push_back(json_f32(v));
  return out;
}

Json top_to_value(const std::vector<TopApp>& top) {
  Json out = Json::array();
  for (const TopApp& t : top) {
    out.push_back(Json{{"key", t.key},
                       {"name", t.name},
                       {"kind", to_text(t.kind)},
                       {"cpu", json_f32(t.cpu)},
                       {"mem", t.mem},
                       {"count", t.count}});
  }
  return out;
}

Json findings_to_value(const std::vector<Finding>& findings) {
  Json out = Json::array();
  for (const Finding& f : findings) out.push_back(finding_to_value(f));
  return out;
}

// Fills the reading with copies only, so nothing in it refers to the monitor once the lock is
// gone.
void read_figures(const logic::MonitorState& m, MonitorReading& r) {
  r.cpu_brand = m.cpu_brand;
  r.cpu_count = m.cpu_count;
  r.cpu = m.cpu;
  r.gpu = m.gpu;
  r.has_gpu = !m.graphics.adapters.empty();
  r.cpu_series = series<float>(m.snapshots, [](const logic::LoadSnapshot& s) { return s.cpu; });
  r.mem_series =
      series<uint64_t>(m.snapshots, [](const logic::LoadSnapshot& s) { return s.mem_used; });
  r.gpu_series = series<float>(m.snapshots, [](const logic::LoadSnapshot& s) { return s.gpu; });
  r.memory = m.system.memory;
  r.mem_used = logic::memory_used(m.system.memory);
  // Nothing is sorted here: the groups must already be in the order in which the answer should
  // show them.
  const size_t top = std::min(m.groups.size(), kTopApps);
  for (size_t i = 0; i < top; ++i) {
    const logic::AppGroup& g = m.groups[i];
    r.top.push_back({g.key, g.name, g.kind, g.cpu, g.mem, g.count});
  }
  r.samples = m.snapshots.size();
  r.process_count = m.proc_samples.size();
}

}  // namespace

uint64_t window_size(uint64_t interval_ms) {
  // 3000 ms gives 100 passes and 60000 ms gives 5, while 100000 ms gives 3 by way of the fallback.
  // An interval of 0 divides to infinity and ends as UINT64_MAX, which window_of cuts down to the
  // ring's size.
  const double n = std::round(300.0 / (static_cast<double>(interval_ms) / 1000.0));
  if (!(n >= 4)) return 3;
  return n >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(n);
}

StartupCount count_startup(const Json& items) {
  StartupCount out;
  if (!items.is_array()) return out;
  // Set for an empty array too, so that no startup apps and no list at all remain different
  // answers.
  out.present = true;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    auto enabled = item.find("enabled");
    // Only a JSON true counts; the number 1 or the text "true" does not.
    if (enabled != item.end() && enabled->is_boolean() && enabled->get<bool>()) out.enabled += 1;
  }
  return out;
}

std::span<const FindingBuilder> later_finding_builders() { return kLaterBuilders; }

MonitorReading read_monitor(const OverviewInputs& in, const logic::MonitorState& m,
                            Shared<CachedValue>& health_cache) {
  MonitorReading r;
  read_figures(m, r);
  const uint64_t window = window_size(in.interval_ms);
  const double interval_secs = static_cast<double>(in.interval_ms) / 1000.0;
  // Reads r.memory and r.mem_used, so read_figures has to run before it.
  r.findings = build_system_findings({
      .startup_present = in.startup.present,
      .startup_enabled = in.startup.enabled,
      .groups = m.groups,
      .snapshots = m.snapshots,
      .drives = in.drives,
      .cpu_brand = m.cpu_brand,
      .window = window,
      .interval_secs = interval_secs,
      .mem_total = r.memory.total,
      .mem_used = r.mem_used,
      .swap_total = r.memory.swap_total,
      .swap_used = r.memory.swap_used,
      .uptime_secs = in.uptime_secs,
      .cpu_count = m.cpu_count,
  });
  // Monitor first, then the health cache: the one nesting of locks.
  const Json health = health_cache.lock()->value;
  // Holds references to the inputs, the monitor and the local copy, so no builder may keep it
  // after it returns.
  const FindingContext context{in, m, health, window, interval_secs};
  // The builders run before the sort because they search the list and may raise scores in it.
  for (FindingBuilder build : later_finding_builders()) build(context, r.findings);
  if (r.findings.size() >= 2) sort_findings(r.findings);
  return r;
}

Json overview_answer(const OverviewInputs& in, const MonitorReading& r) {
  Json out = Json::object();
  out["system"] = in.system_facts;
  out["cpuBrand"] = r.cpu_brand;
  out["ncpu"] = r.cpu_count;
  out["cpu"] = json_f32(r.cpu);
  out["cpuSeries"] = float_array(r.cpu_series);
  // Assigned directly, as whole numbers need no json_f32 step like the float series.
  out["memSeries"] = r.mem_series;
  out["gpu"] = json_f32(r.gpu);
  out["gpuSeries"] = float_array(r.gpu_series);
  out["hasGpu"] = r.has_gpu;
  out["memTotal"] = r.memory.total;
  out["memUsed"] = r.mem_used;
  out["swapTotal"] = r.memory.swap_total;
  out["swapUsed"] = r.memory.swap_used;
  out["uptime"] = in.uptime_secs;
  out["disks"] = drives_to_value(in.drives);
  out["findings"] = findings_to_value(r.findings);
  out["top"] = top_to_value(r.top);
  out["samples"] = r.samples;
  // Sent in seconds, though the input is in milliseconds: 3000 becomes 3.0.
  out["interval"] = static_cast<double>(in.interval_ms) / 1000.0;
  out["processCount"] = r.process_count;
  return out;
}

}  // namespace trovik::diag
