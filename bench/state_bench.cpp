// The state file "data.json" as after a week of use: 10,080 minutes, with and
// without 500 episodes of 5 culprits. Its text, the whole save (the copy, the
// text, the write with fsync and the rename, on the disk under /var/tmp or
// TROVIK_BENCH_DIR) and reading it back, beside the JSON library's own check
// of the same text. Run by hand:
// build/linux/bench/bench_state_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bench_main.h"
#include "bench_tools.h"
#include "store/state.h"

namespace {

using namespace trovik;

constexpr size_t kMinutes = 10'080;
constexpr size_t kEpisodes = 500;
constexpr size_t kCulprits = 5;

// Loads with every digit a real reading has, so the float text is not short.
store::Saved week(bool with_episodes) {
  std::mt19937 rng(42);
  auto load = [&rng] { return static_cast<float>(rng() % 1'000'000) / 9'999.0f; };
  store::Saved saved;
  saved.version = store::kStateVersion;
  saved.settings = store::default_settings();
  const uint64_t start = 1'700'000'000;
  for (size_t i = 0; i < kMinutes; ++i) {
    saved.minutes.push_back(
        {.ts = start + 60 * i, .cpu = load(), .mem = load(), .cpu_max = load(), .gpu = load()});
  }
  for (size_t i = 0; with_episodes && i < kEpisodes; ++i) {
    store::Episode e{
        start + 1200 * i, start + 1200 * i + 300, "both", load(), load(), load(), load()};
    for (size_t c = 0; c < kCulprits; ++c) {
      e.culprits.push_back(store::Culprit{"exe:app" + std::to_string(c) + ".exe",
                                          "App number " + std::to_string(c), "app", load(), load(),
                                          uint64_t{rng()} << 8, load()});
    }
    if (i % 3 == 0) e.game = "Some Game";
    saved.episodes.push_back(std::move(e));
  }
  for (uint64_t i = 0; i < 50; ++i) {
    saved.changes.push_back(
        store::Change{i, start + i, "startup", "Turned off App " + std::to_string(i),
                      Json{{"name", "App"}, {"root", "HKCU:"}, {"sub", "Run"}}});
  }
  return saved;
}

void BM_StateText(benchmark::State& state) {
  const store::Saved saved = week(state.range(0) != 0);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = store::state_to_text(saved);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A save as the program runs it: the copy of the records, the text, a new
// file written and flushed to the disk, and the rename over the old one.
void BM_StateSave(benchmark::State& state) {
  const store::Saved saved = week(state.range(0) != 0);
  const auto dir = bench::scratch_folder("trovik-state-bench");
  ::setenv("LOCALAPPDATA", dir.c_str(), 1);
  store::save_state_copy([&saved] { return saved; });  // the folder and a first file
  for (auto _ : state) store::save_state_copy([&saved] { return saved; });
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StateSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StateRead(benchmark::State& state) {
  const std::string text = store::state_to_text(week(state.range(0) != 0));
  for (auto _ : state) {
    auto read = store::state_from_text(text);
    if (!read) state.SkipWithError(read.error().c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_StateRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// For comparison: the JSON library only checking the same text, building
// nothing (the earlier reader ran this lexer and more).
void BM_StateCheckByLibrary(benchmark::State& state) {
  const std::string text = store::state_to_text(week(state.range(0) != 0));
  for (auto _ : state) benchmark::DoNotOptimize(Json::accept(text));
}
BENCHMARK(BM_StateCheckByLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return trovik::bench::run_benchmarks(argc, argv); }
