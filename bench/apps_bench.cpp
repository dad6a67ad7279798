// The app list for 150 app groups of 25 processes each over a full ring of 300
// snapshots, with their 40-value series: the whole answer, the part that
// holds the monitor lock, and the earlier JSON-value way beside them. Run by
// hand: build/linux/bench/bench_apps_bench
#include <benchmark/benchmark.h>

#include "app_state.h"
#include "bench_main.h"
#include "commands/apps.h"

namespace {

using namespace trovik;

constexpr size_t kGroups = 150;
constexpr size_t kProcs = 25;

AppState filled_state() {
  AppState state;
  auto m = state.monitor->lock();
  std::vector<std::pair<logic::AppKey, logic::AppLoad>> loads;
  for (size_t g = 0; g < kGroups; ++g) {
    logic::AppGroup group;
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
                       logic::AppLoad{.cpu = 2.5f});
  }
  for (size_t i = 0; i < logic::kRingLimit; ++i) m->snapshots.push_back({loads, i, 0, 0, 0, 0});
  m->system.memory.total = 32ull << 30;
  m->cpu_count = 16;
  return state;
}

// The whole answer as the page receives it.
void BM_AppList(benchmark::State& state) {
  AppState app_state = filled_state();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = dump_compact(commands::apps_answer(app_state));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AppList)->Unit(benchmark::kMillisecond);

// The part that holds the monitor lock: the copy of what the answer needs.
void BM_AppListLockHeld(benchmark::State& state) {
  AppState app_state = filled_state();
  for (auto _ : state)
    benchmark::DoNotOptimize(commands::copy_app_list(*app_state.monitor->lock()));
}
BENCHMARK(BM_AppListLockHeld)->Unit(benchmark::kMillisecond);

// The earlier way, for comparison: a JSON value built under the lock, then
// dumped.
void BM_AppListAsValue(benchmark::State& state) {
  AppState app_state = filled_state();
  for (auto _ : state) {
    Json groups = Json::array();
    {
      auto m = app_state.monitor->lock();
      for (const logic::AppGroup& group : m->groups) {
        Json value = logic::app_group_to_value(group);
        Json series = Json::array();
        const size_t skip = m->snapshots.size() - 40;
        for (size_t i = skip; i < m->snapshots.size(); ++i) {
          const logic::AppLoad* load = logic::find_app_load(m->snapshots[i], group.key);
          series.push_back(json_f32(load ? load->cpu : 0.0f));
        }
        value["series"] = std::move(series);
        groups.push_back(std::move(value));
      }
    }
    Json out = Json{{"groups", std::move(groups)}, {"memTotal", 0}, {"ncpu", 16}};
    benchmark::DoNotOptimize(dump_compact(out));
  }
}
BENCHMARK(BM_AppListAsValue)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return trovik::bench::run_benchmarks(argc, argv); }
