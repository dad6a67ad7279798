// The app list's cost under the monitor lock: 150 app groups of 25 processes
// each over a full ring of 300 snapshots, serialised with their 40-value
// series (the part under the lock) and dumped as the page receives it. Run by hand:
// build/linux/bench_apps_bench
#include <benchmark/benchmark.h>

#include "app_state.h"
#include "commands/apps.h"

namespace {

using namespace trovik;

constexpr size_t kGroups = 150;
constexpr size_t kProcs = 25;

AppState filled_state() {
  AppState state;
  auto m = state.monitor->lock();
  std::vector<std::pair<AppKey, AppLoad>> loads;
  for (size_t g = 0; g < kGroups; ++g) {
    AppGroup group;
    group.key = "app" + std::to_string(1000 + g);
    group.name = "App " + std::to_string(g);
    group.exe = "C:\\Program Files\\App\\app" + std::to_string(g) + ".exe";
    for (size_t p = 0; p < kProcs; ++p) {
      uint32_t pid = static_cast<uint32_t>(g * 100 + p + 5);
      group.pids.push_back(pid);
      group.procs.push_back({pid, "app.exe", 1.5f, 50'000'000, 0, std::string(120, 'x')});
    }
    group.count = kProcs;
    m->groups.push_back(std::move(group));
    loads.emplace_back(std::make_shared<const std::string>(m->groups.back().key),
                       AppLoad{.cpu = 2.5f});
  }
  for (size_t i = 0; i < kRingLimit; ++i) m->snapshots.push_back({loads, i, 0, 0, 0, 0});
  m->system.memory.total = 32ull << 30;
  m->cpu_count = 16;
  return state;
}

void BM_AppList(benchmark::State& state) {
  AppState app_state = filled_state();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = dump_compact(apps(app_state));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AppList)->Unit(benchmark::kMillisecond);

// The part that holds the monitor lock: building the value, without the dump.
void BM_AppListValue(benchmark::State& state) {
  AppState app_state = filled_state();
  for (auto _ : state) benchmark::DoNotOptimize(apps(app_state));
}
BENCHMARK(BM_AppListValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
