/*
 * Opens the graphics query and the disk and processor query, and turns one collection of graphics
 * instances into loads per adapter and per process. A query is handed out with its counters added
 * and a first collection made; after that a pass calls collect and then read. Adapter, engine and
 * process are known only from the instance names, so build_gpu_snapshot parses each name, sums
 * loads per engine for the adapters and keeps the highest loads for the processes.
 */
#include "logic/monitor_counters.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"

namespace trovik::logic {
namespace {

using platform::CounterQuery;

// ---- the system's queries ---------------------------------------------------

class SystemGpuCounters : public GpuCounters {
 public:
  SystemGpuCounters(CounterQuery query, CounterQuery::Counter engine)
      : query_(std::move(query)), engine_(engine) {
    // The adds go through query_ because the parameter has already been moved from. The engine
    // counter was checked before construction; a memory array that cannot be read comes back
    // empty.
    process_memory_ = query_.add("\\GPU Process Memory(*)\\Dedicated Usage");
    adapter_dedicated_ = query_.add("\\GPU Adapter Memory(*)\\Dedicated Usage");
    adapter_shared_ = query_.add("\\GPU Adapter Memory(*)\\Shared Usage");
  }

  bool collect() override { return query_.collect(); }

  GpuReadings read() override {
    return {query_.read_array(engine_), query_.read_array(process_memory_),
            query_.read_array(adapter_dedicated_), query_.read_array(adapter_shared_)};
  }

 private:
  CounterQuery query_;
  CounterQuery::Counter engine_;
  CounterQuery::Counter process_memory_ = 0;
  CounterQuery::Counter adapter_dedicated_ = 0;
  CounterQuery::Counter adapter_shared_ = 0;
};

class SystemDiskCounters : public DiskCounters {
 public:
  SystemDiskCounters(CounterQuery query, CounterQuery::Counter latency, CounterQuery::Counter idle,
                     CounterQuery::Counter performance)
      : query_(std::move(query)), latency_(latency), idle_(idle), performance_(performance) {}

  bool collect() override { return query_.collect(); }

  DiskReadings read() override {
    return {query_.read_value(latency_), query_.read_value(idle_), query_.read_value(performance_)};
  }

 private:
  CounterQuery query_;
  CounterQuery::Counter latency_, idle_, performance_;
};

class SystemCounterSource : public CounterSource {
 public:
  std::unique_ptr<GpuCounters> open_gpu_counters() override {
    auto query = CounterQuery::open();
    if (!query) return nullptr;
    // Without engine counters there is no graphics query at all.
    auto engine = query->add("\\GPU Engine(*)\\Utilization Percentage");
    if (engine == 0) return nullptr;
    auto counters = std::make_unique<SystemGpuCounters>(std::move(*query), engine);
    // A first collection, so that the first pass has one to compare with.
    counters->collect();
    return counters;
  }

  std::unique_ptr<DiskCounters> open_disk_counters() override {
    auto query = CounterQuery::open();
    if (!query) return nullptr;
    auto latency = query->add("\\PhysicalDisk(_Total)\\Avg. Disk sec/Transfer");
    auto idle = query->add("\\PhysicalDisk(_Total)\\% Idle Time");
    auto performance = query->add("\\Processor Information(_Total)\\% Processor Performance");
    // One working counter is enough to keep the query; the others then read as none.
    if (latency == 0 && idle == 0 && performance == 0) return nullptr;
    auto counters =
        std::make_unique<SystemDiskCounters>(std::move(*query), latency, idle, performance);
    counters->collect();
    return counters;
  }
};

// ---- graphics readings ------------------------------------------------------

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_whole<uint32_t>(text);
}

// Empty parts are kept, so "a__b" gives "a", "" and "b", and an empty text gives one empty part.
// The parts point into the text and must not outlive it.
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t cut = text.find('_');
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

// A reading as a load: 0 to 100, not-a-number as 0.
float as_load(double value) {
  float v = static_cast<float>(value);
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 100.0f);
}

// A memory reading as whole bytes: negatives and not-a-number give 0, values
// beyond the range give the largest.
uint64_t as_bytes(double value) {
  // Written as a negated comparison so that not-a-number, which fails every comparison, also ends
  // here.
  if (!(value > 0)) return 0;
  // This is 2 to the 64th, one more than a uint64_t holds; the check must come before the cast,
  // which is undefined for such values.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// With fmax a not-a-number on one side gives way to the other side.
void raise(float& field, float value) { field = std::fmax(field, value); }

struct EngineTotal {
  std::string engtype;
  float sum = 0;
};

struct ProcessEngines {
  GpuEngineUsage engines;
  std::vector<std::pair<std::string, float>> adapters;  // luid -> highest load, in order met
};

// Finds or creates the adapter's entry. The reference stays valid while other adapters are added,
// since a std::map does not move its nodes.
AdapterUsage& adapter_of(std::map<std::string, AdapterUsage>& adapters, const std::string& luid) {
  auto [it, fresh] = adapters.try_emplace(luid);
  if (fresh) it->second.key = luid;
  return it->second;
}

}  // namespace

std::shared_ptr<CounterSource> system_counter_source() {
  return std::make_shared<SystemCounterSource>();
}

EngineInstance parse_engine_instance(std::string_view name) {
  EngineInstance e;
  std::string_view head = name;
  constexpr std::string_view kTypeMark = "_engtype_";
  // The type is cut off first, because it runs to the end of the name and may hold underscores or
  // words that would otherwise be taken for tags.
  if (size_t at = name.find(kTypeMark); at != std::string_view::npos) {
    e.engtype = std::string(name.substr(at + kTypeMark.size()));
    head = name.substr(0, at);
  }
  const auto parts = split_parts(head);
  auto part = [&](size_t k) -> std::optional<std::string_view> {
    if (k < parts.size()) return parts[k];
    return std::nullopt;
  };
  // Each tag is consumed with its values: "pid_7_luid_0xA_0xB_eng_3" is read in steps of 2, 3 and
  // 2, giving pid 7, luid "0xa_0xb" and eng 3. An unknown part is stepped over alone, and a name
  // that ends early leaves the field unset.
  size_t k = 0;
  while (k < parts.size()) {
    std::string_view p = parts[k];
    if (p == "luid") {
      auto a = part(k + 1), b = part(k + 2);
      if (a && b && !a->empty() && !b->empty()) {
        e.luid = lower_ascii(std::string(*a) + "_" + std::string(*b));
      }
      k += 3;
    } else if (p == "phys") {
      auto n = part(k + 1);
      e.phys = n ? parse_u32(*n).value_or(0) : 0;
      k += 2;
    } else if (p == "pid" || p == "eng") {
      auto n = part(k + 1);
      (p == "pid" ? e.pid : e.eng) = n ? parse_u32(*n) : std::nullopt;
      k += 2;
    } else {
      k += 1;
    }
  }
  return e;
}

// The first matching word decides, so the order of the tests matters. Values of one kind are not
// added: 3D engines at 30 and 50 leave 50. A type that matches no word changes nothing here,
// though its load still counts towards the adapter's busy figure.
void classify_gpu_engine(GpuEngineUsage& usage, std::string_view engtype, float value) {
  const std::string t = lower_ascii(engtype);
  auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (has("encode")) {
    raise(usage.encode, value);
  } else if (has("decode")) {
    raise(usage.decode, value);
  } else if (has("codec")) {
    raise(usage.encode, value);
    raise(usage.decode, value);
  } else if (has("3d") || has("graphics") || has("gdi")) {
    raise(usage.d3, value);
  } else if (has("compute") || has("cuda")) {
    raise(usage.compute, value);
  } else if (has("copy")) {
    raise(usage.copy, value);
  }
}

// The same engine instances are combined in two ways. If two processes load one engine with 40 and
// 30, the adapter shows 70 for it, while the processes keep 40 and 30.
GpuSnapshot build_gpu_snapshot(const std::vector<CounterItem>& engine,
                               const std::vector<CounterItem>& process_memory,
                               const std::vector<CounterItem>& adapter_dedicated,
                               const std::vector<CounterItem>& adapter_shared) {
  // One engine is (adapter, physical index, engine index); its load is the
  // sum of its instances, one per process.
  std::map<std::tuple<std::string, uint32_t, uint32_t>, EngineTotal> totals;
  std::unordered_map<uint32_t, ProcessEngines> per_process;
  for (const auto& item : engine) {
    EngineInstance e = parse_engine_instance(item.name);
    // An instance without adapter, engine index or type is dropped from both views; one that lacks
    // only the process id still counts for its adapter.
    if (!e.luid || !e.eng || !e.engtype) continue;
    const float v = as_load(item.value);
    auto [total, fresh] = totals.try_emplace({*e.luid, e.phys, *e.eng});
    if (fresh) total->second.engtype = *e.engtype;
    total->second.sum += v;
    if (e.pid) {
      ProcessEngines& p = per_process[*e.pid];
      classify_gpu_engine(p.engines, *e.engtype, v);
      auto it = std::find_if(p.adapters.begin(), p.adapters.end(),
                             [&](const auto& a) { return a.first == *e.luid; });
      if (it == p.adapters.end()) {
        p.adapters.emplace_back(*e.luid, v);
      } else {
        it->second = std::max(it->second, v);
      }
    }
  }

  std::map<std::string, AdapterUsage> adapters;
  for (const auto& [key, total] : totals) {
    AdapterUsage& a = adapter_of(adapters, std::get<0>(key));
    // The cap comes after the sum: 70 and 50 on one engine give 100. Separate engines are
    // compared, not added, so busy stays within 100.
    const float s = std::min(total.sum, 100.0f);
    a.busy = std::max(a.busy, s);
    classify_gpu_engine(a.engines, total.engtype, s);
  }
  // Memory instances of the same adapter add up. An adapter that appears only here still gets an
  // entry, with a busy load of 0.
  for (const auto* array : {&adapter_dedicated, &adapter_shared}) {
    for (const auto& item : *array) {
      EngineInstance e = parse_engine_instance(item.name);
      if (!e.luid) continue;
      AdapterUsage& a = adapter_of(adapters, *e.luid);
      uint64_t& field = array == &adapter_dedicated ? a.dedicated : a.shared;
      field = saturating_add(field, as_bytes(item.value));
    }
  }

  GpuSnapshot snap;
  for (auto& [pid, p] : per_process) {
    ProcessGpu g;
    g.pid = pid;
    g.engines = p.engines;
    for (const auto& [luid, load] : p.adapters) {
      // On equal loads the adapter met later wins: 20, 35, 35 picks the third. The empty luid lets
      // the first adapter in whatever its load.
      if (g.luid.empty() || load >= g.busy) {
        g.luid = luid;
        g.busy = load;
      }
    }
    snap.procs.emplace(pid, std::move(g));
  }
  for (const auto& item : process_memory) {
    EngineInstance e = parse_engine_instance(item.name);
    if (!e.pid) continue;
    // A process that holds graphics memory but had no engine instance gets its entry here, with a
    // load of 0.
    auto [it, fresh] = snap.procs.try_emplace(*e.pid);
    ProcessGpu& g = it->second;
    if (fresh) g.pid = *e.pid;
    g.vram = saturating_add(g.vram, as_bytes(item.value));
    // The adapter found from engine loads takes precedence; memory names one only when there is
    // none yet.
    if (g.luid.empty() && e.luid) g.luid = *e.luid;
  }

  snap.adapters.reserve(adapters.size());
  // The map walks its keys in ascending order, which gives the order GpuSnapshot promises for
  // adapters.
  for (auto& [key, a] : adapters) snap.adapters.push_back(std::move(a));
  return snap;
}

}  // namespace trovik::logic
