// Round trips through the command surface: dispatch on the caller's thread,
// decoding on a worker, the body on the blocking pool, the answer back.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "bench_main.h"
#include "commands/dispatch.h"

namespace trovik {
namespace {

const commands::CommandBody kBodies[] = {
    {"end_process",
     [](const commands::CommandInput& in) -> Result<Json> { return Json(in.args.u32("pid")); }},
    {"update_status", [](const commands::CommandInput&) -> Result<Json> { return Json(nullptr); }},
};

void round_trip(benchmark::State& run, const char* name) {
  AppState state;
  Json payload = Json::parse(R"({"pid":1234})");
  for (auto _ : run) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto done = answer->get_future();
    commands::dispatch_with_bodies(
        kBodies, state,
        commands::CommandCall{name, payload, false, nullptr, [answer](bool, std::string json) {
                                answer->set_value(std::move(json));
                              }});
    benchmark::DoNotOptimize(done.get());
  }
}

// The caller's share only: match, clone the state, start the task.
void dispatch_only(benchmark::State& run) {
  AppState state;
  for (auto _ : run) {
    commands::dispatch_with_bodies(kBodies, state,
                                   commands::CommandCall{"update_status", Json::object(), false,
                                                         nullptr, [](bool, std::string) {}});
  }
}

BENCHMARK_CAPTURE(round_trip, pool_body, "end_process")->UseRealTime();
BENCHMARK_CAPTURE(round_trip, runtime_body, "update_status")->UseRealTime();
BENCHMARK(dispatch_only);

}  // namespace
}  // namespace trovik

int main(int argc, char** argv) { return trovik::bench::run_benchmarks(argc, argv); }
