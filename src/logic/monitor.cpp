#include "logic/monitor.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "base/utf8.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/process_info.h"

namespace trovik::logic {
namespace {

class SystemClock : public Clock {
 public:
  uint64_t unix_now() override { return core::unix_now(); }
  uint64_t monotonic_ms() override { return platform::monotonic_millis(); }
};

constexpr uint64_t kReopenEvery = 100;
// Passes closer together than this still divide their rates by it.
constexpr double kMinElapsedSecs = 0.5;

float clamp_load(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 100.0f); }

template <class T>
void push_capped(std::deque<T>& ring, T value, uint64_t limit) {
  while (!ring.empty() && ring.size() >= limit) ring.pop_front();
  ring.push_back(std::move(value));
}

// Room a reused string may keep beyond twice its text.
constexpr size_t kSpareTextBytes = 64;

// Assigns a text into a string reused from the previous pass, whose slot may
// have held another process's text: a string would otherwise keep the room
// of the longest text its slot ever held, and as processes come and go every
// slot comes to hold the longest command line seen.
void assign_text(std::string& to, const std::string& from) {
  if (to.capacity() > 2 * from.size() + kSpareTextBytes) {
    std::string(from).swap(to);
  } else {
    to.assign(from);
  }
}

// Fills `samples` in place: texts are assigned into the previous pass's
// strings, which mostly hold the same process's texts already.
void build_samples(const MonitorState& m, double elapsed, std::vector<ProcessSample>& samples) {
  const float cpus = static_cast<float>(m.cpu_count);
  size_t n = 0;
  for (const auto& rec : m.system.processes) n += rec.entry.pid != 0 ? 1 : 0;
  samples.resize(n);
  auto s = samples.begin();
  for (const auto& rec : m.system.processes) {
    const auto& e = rec.entry;
    if (e.pid == 0) continue;
    assign_text(s->name, e.name);
    assign_text(s->exe, rec.exe);
    assign_text(s->cmd, rec.cmd);
    assign_text(s->cwd, rec.cwd);
    s->parent = e.parent != 0 ? std::optional<uint32_t>(e.parent) : std::nullopt;
    s->mem = e.memory;
    // Counters read late divide by the time their bytes came in, which may
    // be passes (held-back bytes are no burst), and never by less than one.
    const double io_secs = std::max(elapsed, static_cast<double>(rec.io_span_ms) / 1000.0);
    s->disk_bps = static_cast<double>(rec.read_delta + rec.write_delta) / io_secs;
    s->run_secs = e.run_secs;
    s->pid = e.pid;
    s->cpu = clamp_load(rec.cpu_usage / cpus);
    ++s;
  }
}

void sample_graphics(MonitorState& m) {
  if (m.passes % kReopenEvery == 0 && !m.gpu_counters && m.counters) {
    m.gpu_counters = m.counters->open_gpu_counters();
  }
  if (!m.gpu_counters || !m.gpu_counters->collect()) return;
  GpuReadings r = m.gpu_counters->read();
  GpuSnapshot snap =
      build_gpu_snapshot(r.engine, r.process_memory, r.adapter_dedicated, r.adapter_shared);
  for (auto& g : m.groups) {
    GroupGpuUsage u = group_gpu_usage(g.pids, snap.procs);
    g.gpu = u.gpu;
    g.vram = u.vram;
  }
  m.gpu = 0;
  for (const auto& a : snap.adapters) m.gpu = std::max(m.gpu, a.busy);
  for (const auto& a : snap.adapters) {
    push_capped(m.adapter_history[a.key], a.busy, kAdapterHistoryLimit);
  }
  std::erase_if(m.adapter_history, [&](const auto& entry) {
    return std::none_of(snap.adapters.begin(), snap.adapters.end(),
                        [&](const AdapterUsage& a) { return a.key == entry.first; });
  });
  m.graphics = std::move(snap);
}

void sample_disks(MonitorState& m, SystemSample& out) {
  if (m.passes % kReopenEvery == 0 && !m.disk_counters && m.counters) {
    m.disk_counters = m.counters->open_disk_counters();
  }
  if (!m.disk_counters || !m.disk_counters->collect()) return;
  DiskReadings r = m.disk_counters->read();
  if (r.latency) out.disk_ms = static_cast<float>(*r.latency * 1000.0);
  if (r.idle) out.disk_busy = static_cast<float>(std::clamp(100.0 - *r.idle, 0.0, 100.0));
  if (r.performance) out.cpu_perf = static_cast<float>(*r.performance);
}

// Bytes moved over every interface since the previous refresh; an interface
// new since then, or whose counters went back, adds nothing.
uint64_t refresh_networks(MonitorState& m) {
  std::vector<platform::NetworkTotals> now = m.system.source->networks();
  uint64_t bytes = 0;
  for (const auto& n : now) {
    auto old = std::find_if(m.networks.begin(), m.networks.end(),
                            [&](const auto& o) { return o.name == n.name; });
    if (old == m.networks.end()) continue;
    bytes += saturating_sub(n.received, old->received) + saturating_sub(n.sent, old->sent);
  }
  m.networks = std::move(now);
  return bytes;
}

const AppKey& intern_key(MonitorState& m, const std::string& key) {
  auto it = m.app_keys.find(key);
  if (it == m.app_keys.end()) {
    auto shared = std::make_shared<const std::string>(key);
    it = m.app_keys.emplace(std::string_view(*shared), shared).first;
  }
  return it->second;
}

// Forgets the keys that no snapshot names any more.
void prune_keys(MonitorState& m) {
  std::erase_if(m.app_keys, [](const auto& entry) { return entry.second.use_count() == 1; });
}

LoadSnapshot build_snapshot(MonitorState& m, float core) {
  LoadSnapshot snap;
  // Most of a table sleeps: an idle app costs the ring nothing, so the keys
  // of idle processes that come and go are not held for 300 passes.
  auto busy = [](const AppGroup& g) { return g.cpu != 0 || g.disk_bps != 0 || g.gpu != 0; };
  snap.apps.reserve(static_cast<size_t>(std::count_if(m.groups.begin(), m.groups.end(), busy)));
  for (const auto& g : m.groups) {
    if (busy(g)) snap.apps.emplace_back(intern_key(m, g.key), AppLoad{g.disk_bps, g.cpu, g.gpu});
  }
  std::sort(snap.apps.begin(), snap.apps.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  snap.ts = m.clock->unix_now();
  snap.mem_used = memory_used(m.system.memory);
  snap.cpu = m.cpu;
  snap.gpu = m.gpu;
  snap.core = clamp_load(core);
  return snap;
}

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<SystemClock>(); }

const AppLoad* find_app_load(const LoadSnapshot& snapshot, std::string_view key) {
  auto it =
      std::lower_bound(snapshot.apps.begin(), snapshot.apps.end(), key,
                       [](const auto& entry, std::string_view k) { return *entry.first < k; });
  return it != snapshot.apps.end() && *it->first == key ? &it->second : nullptr;
}

MonitorState::~MonitorState() {
  gpu_counters.reset();
  disk_counters.reset();
}

MonitorState build_monitor_state(std::shared_ptr<SystemSource> system,
                                 std::shared_ptr<CounterSource> counters,
                                 std::shared_ptr<Clock> clock) {
  MonitorState m;
  m.system.source = std::move(system);
  m.counters = std::move(counters);
  m.clock = std::move(clock);
  m.own.pid = platform::current_pid();
  refresh_cpu(m.system);
  refresh_memory(m.system);
  m.cpu_count = std::max<uint64_t>(m.system.cpu_times.cores.size(), 1);
  m.cpu_brand = std::string(trim_unicode(m.system.source->processor_brand()));
  if (m.counters) {
    m.gpu_counters = m.counters->open_gpu_counters();
    m.disk_counters = m.counters->open_disk_counters();
  }
  m.networks = m.system.source->networks();
  m.last_sample = m.clock->monotonic_ms();
  refresh_processes(m);
  return m;
}

void refresh_processes(MonitorState& m) {
  // The processor times first: on Linux their read also gives the process
  // table its count of processes started, at the moment of its own listing.
  refresh_cpu(m.system);
  refresh_process_table(m.system, m.clock->monotonic_ms());
  refresh_memory(m.system);
}

void sample_system(MonitorState& m) {
  if (!m.system.source || !m.clock) return;  // not built yet
  refresh_processes(m);
  const uint64_t now = m.clock->monotonic_ms();
  const double elapsed =
      std::max(static_cast<double>(saturating_sub(now, m.last_sample)) / 1000.0, kMinElapsedSecs);
  m.last_sample = now;

  build_samples(m, elapsed, m.proc_samples);
  m.groups = fold_processes(m.proc_samples, m.own);

  m.cpu = m.system.cpu;
  float core = 0;
  for (float c : m.system.core_loads) core = std::max(core, c);

  m.passes += 1;
  sample_graphics(m);

  SystemSample sys;
  sample_disks(m, sys);
  sys.net_bps = static_cast<double>(refresh_networks(m)) / elapsed;
  sys.cpu = m.cpu;
  push_capped(m.system_samples, sys, kRingLimit);

  push_capped(m.snapshots, build_snapshot(m, core), m.snapshot_limit);
  if (m.app_keys.size() > 2 * m.groups.size() + 64) prune_keys(m);
}

}  // namespace trovik::logic
