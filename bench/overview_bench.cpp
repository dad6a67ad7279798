// The overview's cost over a full monitor: 300 snapshots and 150 app groups,
// every process on one of two graphics adapters, so the graphics checks
// walk every app.
// Target: under 2 ms per answer, the monitor lock held under 1 ms.
// Run by hand: build/linux/bench/bench_overview_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "app_state.h"
#include "base/json.h"
#include "bench_main.h"
#include "overview.h"

namespace {

using namespace trovik;

constexpr size_t kGroups = 150;
constexpr size_t kSnapshots = 300;
constexpr const char* kCardLuid = "0x00000000_0x0000c001";
constexpr const char* kChipLuid = "0x00000000_0x0000c002";

// A laptop with a card and a built-in chip, each process drawing a little
// of one of them, and a game on the card.
void fill_graphics(logic::MonitorState& m) {
  m.graphics.adapters = {{kCardLuid, 15ULL << 29, 2ULL << 30, 80.0f, {}},
                         {kChipLuid, 256ULL << 20, 0, 5.0f, {}}};
  for (logic::AppGroup& g : m.groups) {
    for (uint32_t pid : g.pids) {
      const bool card = pid % 3 != 0;
      m.graphics.procs[pid] = {card ? kCardLuid : kChipLuid, 40ULL << 20, pid, 0.4f, {}};
    }
  }
  m.groups.front().kind = logic::AppKind::game;
  m.groups.front().gpu = 70.0f;
}

Json graphics_report() {
  auto adapter = [](const char* name, const char* luid, uint64_t vram) {
    return Json{{"name", name},  {"vendorId", ""},     {"luids", Json::array({luid})},
                {"vram", vram},  {"driver", "31.0.1"}, {"driverTs", 1690000000},
                {"installTs", 0}};
  };
  return Json{{"adapters",
               Json::array({adapter("NVIDIA GeForce RTX 4070 Laptop GPU", kCardLuid, 8ULL << 30),
                            adapter("Intel(R) UHD Graphics", kChipLuid, 128ULL << 20)})},
              {"crashes", Json::array({1699990000, 1699999000})},
              {"displays", Json::array({Json{{"hz", 60}, {"maxHz", 144}, {"name", "Panel"}}})},
              {"setup", Json{{"gameMode", true}, {"powerPlan", "Balanced"}}}};
}

// A busy PC: a few apps well above the processor and disk thresholds, the
// rest light, every app in every snapshot, keys shared as the sampler does.
void fill_monitor(logic::MonitorState& m) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> light(0.0f, 3.0f);
  m.cpu_brand = "Bench CPU 16-Core";
  m.cpu_count = 16;
  m.system.memory = {32ULL << 30, 10ULL << 30, 8ULL << 30, 1ULL << 30};
  m.proc_samples.resize(600);
  std::vector<logic::AppKey> keys;
  for (size_t i = 0; i < kGroups; ++i) {
    logic::AppGroup g;
    g.key = "app-" + std::to_string(1000 + i);
    g.name = "Application " + std::to_string(i);
    g.exe = "C:\\Program Files\\Vendor\\" + g.key + ".exe";
    g.count = 1 + i % 7;
    g.mem = (50ULL + i * 13) << 20;
    for (size_t p = 0; p < std::min<size_t>(g.count, 25); ++p) {
      g.procs.push_back({static_cast<uint32_t>(1000 + i * 10 + p), g.key + ".exe", 2.0f, 1 << 20, 0,
                         "\"" + g.exe + "\" --type=renderer"});
    }
    for (const logic::ProcInfo& p : g.procs) g.pids.push_back(p.pid);
    m.groups.push_back(std::move(g));
    keys.push_back(std::make_shared<const std::string>(m.groups.back().key));
  }
  std::sort(keys.begin(), keys.end(),
            [](const logic::AppKey& a, const logic::AppKey& b) { return *a < *b; });
  for (size_t s = 0; s < kSnapshots; ++s) {
    logic::LoadSnapshot snap;
    snap.ts = 1700000000 + s * 3;
    snap.cpu = 55.0f + light(rng);
    snap.gpu = 10.0f;
    snap.mem_used = 22ULL << 30;
    for (size_t i = 0; i < kGroups; ++i) {
      float cpu = i % 40 == 0 ? 20.0f + light(rng) : light(rng);
      double disk = i % 50 == 0 ? 20.0 * 1048576 : 1000.0;
      snap.apps.emplace_back(keys[i], logic::AppLoad{disk, cpu, 0.0f});
    }
    m.snapshots.push_back(std::move(snap));
  }
  fill_graphics(m);
}

AppState bench_state() {
  AppState state;
  fill_monitor(*state.monitor->lock());
  *state.system_facts->lock() =
      Json{{"drives", Json::array({Json{{"letter", "C:"}, {"media", "SSD"}}})}, {"model", "Bench"}};
  Json items = Json::array();
  for (int i = 0; i < 12; ++i) items.push_back(Json{{"name", "item"}, {"enabled", i % 3 != 0}});
  *state.startup_items->lock() = items;
  state.graphics_cache->lock()->value = graphics_report();
  state.health_cache->lock()->value = Json{{"boots", Json::array()}, {"powerPlan", "Balanced"}};
  return state;
}

// One whole answer as the command gives it: inputs (drives of this machine
// included), the reading under the lock, the JSON and its text.
void BM_OverviewAnswer(benchmark::State& st) {
  AppState state = bench_state();
  size_t bytes = 0;
  for (auto _ : st) bytes = dump_compact(build_overview(state)).size();
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OverviewAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The part made while the monitor lock is held.
void BM_OverviewUnderMonitorLock(benchmark::State& st) {
  AppState state = bench_state();
  diag::OverviewInputs in = gather_overview_inputs(state);
  size_t findings = 0;
  for (auto _ : st) {
    auto monitor = state.monitor->lock();
    findings = diag::read_monitor(in, *monitor, *state.health_cache).findings.size();
  }
  st.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_OverviewUnderMonitorLock)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Before the lock: the caches and the drive list.
void BM_OverviewInputs(benchmark::State& st) {
  AppState state = bench_state();
  for (auto _ : st) benchmark::DoNotOptimize(gather_overview_inputs(state));
}
BENCHMARK(BM_OverviewInputs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trovik::bench::run_benchmarks(argc, argv); }
