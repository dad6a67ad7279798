// The monitor loop's own cost per pass, beside the sampling: the history step
// over a full store (seven days of minutes, 500 episodes, an open episode)
// with 150 app groups, a whole pass with no-op hooks, and closing an episode
// that counted 300 apps. Run by hand: build/linux/bench/bench_history_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_main.h"
#include "history/history.h"
#include "monitor_loop.h"

namespace {

using namespace trovik;

std::vector<logic::AppGroup> groups(size_t n) {
  std::vector<logic::AppGroup> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].key = "app" + std::to_string(i);
    out[i].name = "App " + std::to_string(i);
    out[i].cpu = static_cast<float>(i % 7);
    out[i].mem = (i % 5) * 100ull << 20;
    out[i].pids = {static_cast<uint32_t>(1000 + i)};
  }
  return out;
}

// A store as after a week of use, with an episode open.
void fill(history::HistoryStore& store, uint64_t now) {
  for (size_t i = 0; i < history::kMinuteLimit; ++i)
    store.minutes.push_back(store::Minute{.ts = now - 60 * (history::kMinuteLimit - i)});
  for (size_t i = 0; i < history::kEpisodeLimit; ++i) {
    store::Episode e{.start = now - 3600 * (history::kEpisodeLimit - i),
                     .end = now - 3600 * (history::kEpisodeLimit - i) + 60};
    e.culprits.resize(5);
    store.episodes.push_back(std::move(e));
  }
  store.open = history::OpenEpisode{.start = now, .last_active = now};
}

void BM_HistoryStep(benchmark::State& state) {
  history::HistoryStore store;
  uint64_t now = 1'700'000'000;
  fill(store, now);
  history::PassSample s{95, 50, 10, groups(150)};
  for (auto _ : state) benchmark::DoNotOptimize(history::record_sample(store, now += 3, s));
}
BENCHMARK(BM_HistoryStep)->Unit(benchmark::kMicrosecond);

void BM_WholePass(benchmark::State& state) {
  AppState app_state;
  uint64_t now = 1'700'000'000;
  fill(*app_state.history->lock(), now);
  platform::RecordingPriorityControl priority;
  LoopHooks hooks;
  hooks.now = [&now] { return now; };
  hooks.notify = [](const std::string&, const std::string&) {};
  hooks.save = [] {};
  hooks.start_health_refresh = [](const SharedPtr<CachedValue>&) {};
  hooks.priority = &priority;
  LoopState loop;
  history::PassSample s{95, 50, 10, groups(150)};
  for (auto _ : state) {
    now += 3;
    run_pass(app_state, loop, s, hooks);
  }
}
BENCHMARK(BM_WholePass)->Unit(benchmark::kMicrosecond);

void BM_CloseEpisode(benchmark::State& state) {
  history::HistoryStore store;
  std::vector<logic::AppGroup> apps = groups(300);
  for (auto _ : state) {
    state.PauseTiming();
    store.episodes.clear();
    store.open = history::OpenEpisode{.start = 0, .last_active = 0};
    for (uint64_t t = 1; t <= 100; ++t)
      history::update_episode(store, t, 95, 95, 0, apps, true, false);
    state.ResumeTiming();
    benchmark::DoNotOptimize(history::close_episode(store, std::move(*store.open)));
  }
}
BENCHMARK(BM_CloseEpisode)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return trovik::bench::run_benchmarks(argc, argv); }
