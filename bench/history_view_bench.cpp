// The history answer and the JSON export over a full store: seven days of
// minutes, 500 episodes of five culprits each and an episode under way. The
// answer is built as the page asks for it (day and week) and turned into the
// text sent to the page, once as on every poll (the episodes' texts kept from
// the poll before) and once as the first poll after a start; the export is
// built, serialised and written to a file. Run by hand:
// build/linux/bench/bench_history_view_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_state.h"
#include "base/json.h"
#include "bench_main.h"
#include "commands/history.h"
#include "history/export.h"
#include "platform/paths.h"
#include "platform/process_info.h"

namespace {

using namespace trovik;

constexpr uint64_t kNow = 1'765'584'000;

void fill(history::HistoryStore& store) {
  for (size_t i = 0; i < history::kMinuteLimit; ++i) {
    float f = static_cast<float>(i % 97);
    store.minutes.push_back(store::Minute{.ts = kNow - 60 * (history::kMinuteLimit - i),
                                          .cpu = 20 + f / 3,
                                          .mem = 55 + f / 7,
                                          .cpu_max = 40 + f / 2,
                                          .gpu = f / 9});
  }
  for (size_t i = 0; i < history::kEpisodeLimit; ++i) {
    uint64_t start = kNow - 1200 * (history::kEpisodeLimit - i);
    store::Episode e{.start = start,
                     .end = start + 300,
                     .reason = i % 3 ? "cpu" : "both",
                     .avg_cpu = 93.5f,
                     .peak_cpu = 99.25f,
                     .peak_mem = 91.5f,
                     .peak_gpu = 40.125f};
    for (size_t c = 0; c < 5; ++c) {
      e.culprits.push_back(store::Culprit{
          "app" + std::to_string((i + c) % 40), "Some App " + std::to_string((i + c) % 40),
          c == 0 && i % 4 == 0 ? "game" : "app", 20.5f / static_cast<float>(c + 1), 60.25f,
          (c + 1) * 300ull << 20, 1.5f});
    }
    if (i % 4 == 0) e.game = e.culprits[0].name;
    store.episodes.push_back(std::move(e));
  }
  store.open = history::OpenEpisode{.start = kNow - 60, .last_active = kNow, .samples = 20};
}

void BM_HistoryAnswer(benchmark::State& state, const char* range) {
  AppState app;
  fill(*app.history->lock());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = dump_compact(commands::build_history_view(app, range, kNow));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_HistoryAnswer, day, "day")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HistoryAnswer, week, "week")->Unit(benchmark::kMicrosecond);

// The first answer after a start or a clear: every episode written anew.
void BM_HistoryAnswerFirst(benchmark::State& state) {
  AppState app;
  fill(*app.history->lock());
  for (auto _ : state) {
    state.PauseTiming();
    app.history->lock()->written.clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(dump_compact(commands::build_history_view(app, "week", kNow)));
  }
}
BENCHMARK(BM_HistoryAnswerFirst)->Unit(benchmark::kMicrosecond);

// The build alone, without writing the text.
void BM_HistoryAnswerValue(benchmark::State& state) {
  AppState app;
  fill(*app.history->lock());
  for (auto _ : state) benchmark::DoNotOptimize(commands::build_history_view(app, "week", kNow));
}
BENCHMARK(BM_HistoryAnswerValue)->Unit(benchmark::kMicrosecond);

void BM_JsonExportText(benchmark::State& state) {
  history::HistoryStore store;
  fill(store);
  std::vector<store::Minute> minutes(store.minutes.begin(), store.minutes.end());
  size_t bytes = 0;
  for (auto _ : state) {
    history::ExportFile file = history::history_export("json", minutes, store.episodes, kNow);
    bytes = file.bytes.size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonExportText)->Unit(benchmark::kMillisecond);

// The whole command: copy under the lock, build, write a new file.
void BM_JsonExportFile(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("trovik-bench-" + std::to_string(platform::current_pid()));
  AppState app;
  fill(*app.history->lock());
  for (auto _ : state) {
    auto done = commands::export_history(app, "json", kNow, dir);
    state.PauseTiming();
    if (!done) state.SkipWithError(done.error().c_str());
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_JsonExportFile)->Unit(benchmark::kMillisecond);

void BM_CsvExportText(benchmark::State& state) {
  history::HistoryStore store;
  fill(store);
  for (auto _ : state) benchmark::DoNotOptimize(history::slowdowns_csv(store.episodes));
}
BENCHMARK(BM_CsvExportText)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return trovik::bench::run_benchmarks(argc, argv); }
