// The monitor's cost: one sampling pass over the real /proc with at least 500
// processes, folding a 500-process table, and the memory of a full snapshot
// ring. Run by hand: build/linux/bench_monitor_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "base/json.h"
#include "bench_main.h"
#include "logic/fold.h"
#include "logic/monitor.h"
#include "logic/process_fixture.h"
#include "platform/process.h"

namespace {

using namespace trovik;

// Sleeping children that bring the table up to `total` processes; ended (by
// their own ids) when the holder goes.
class ExtraProcesses {
 public:
  explicit ExtraProcesses(size_t total) {
    size_t have = platform::list_processes().size();
    char sleep[] = "sleep";
    char forever[] = "3600";
    char* argv[] = {sleep, forever, nullptr};
    while (have++ < total) {
      pid_t pid = 0;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
    }
  }
  ~ExtraProcesses() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

void BM_SamplingPass(benchmark::State& state) {
  static ExtraProcesses extra(500);
  logic::MonitorState m = logic::build_monitor_state();
  logic::sample_system(m);  // the first pass reads every process's texts once
  for (auto _ : state) logic::sample_system(m);
  state.counters["processes"] = static_cast<double>(m.system.processes.size());
  state.counters["groups"] = static_cast<double>(m.groups.size());
}
BENCHMARK(BM_SamplingPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process listing alone: the part of a pass that reads /proc.
void BM_ListProcesses(benchmark::State& state) {
  static ExtraProcesses extra(500);
  size_t n = 0;
  for (auto _ : state) n = platform::list_processes().size();
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<logic::ProcessSample> fixture_samples() {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() /
                    "tests/fixtures/logic/processes_500.json";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return test::process_samples(Json::parse(text.str()));
}

void BM_FoldProcesses(benchmark::State& state) {
  const auto samples = fixture_samples();
  size_t groups = 0;
  for (auto _ : state) {
    auto g = logic::fold_processes(samples);
    groups = g.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["processes"] = static_cast<double>(samples.size());
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_FoldProcesses)->Unit(benchmark::kMicrosecond);

size_t heap_bytes(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 : 0;  // beyond the small-string buffer
}

// The fixture as a process table, served to the real sampler.
class FixtureSource : public logic::SystemSource {
 public:
  explicit FixtureSource(const std::vector<logic::ProcessSample>& samples) {
    for (const auto& s : samples) {
      platform::ProcessEntry e;
      e.pid = s.pid;
      e.parent = s.parent.value_or(0);
      e.name = s.name;
      e.start_time = 1;
      e.run_secs = s.run_secs;
      e.memory = s.mem;
      table_.push_back(e);
      texts_[s.pid] = {s.exe, s.cmd, s.cwd};
    }
    cpu_.cores.resize(8);
  }
  std::vector<platform::ProcessEntry> processes() override { return table_; }
  platform::ProcessDetails details(uint32_t pid, platform::DetailRequest) override {
    return texts_[pid];
  }
  platform::CpuTimes cpu_times() override { return cpu_; }
  platform::MemoryStatus memory() override { return {16ull << 30, 8ull << 30, 0, 0}; }
  std::vector<platform::NetworkTotals> networks() override { return {}; }
  std::string processor_brand() override { return "bench"; }

 private:
  std::vector<platform::ProcessEntry> table_;
  std::unordered_map<uint32_t, platform::ProcessDetails> texts_;
  platform::CpuTimes cpu_;
};

class NoCounters : public logic::CounterSource {
 public:
  std::unique_ptr<logic::GpuCounters> open_gpu_counters() override { return nullptr; }
  std::unique_ptr<logic::DiskCounters> open_disk_counters() override { return nullptr; }
};

// The snapshot ring after 300 passes over the fixture, measured field by field.
void BM_SnapshotRingMemory(benchmark::State& state) {
  const auto samples = fixture_samples();
  size_t bytes = 0;
  size_t groups = 0;
  for (auto _ : state) {
    logic::MonitorState m =
        logic::build_monitor_state(std::make_shared<FixtureSource>(samples),
                                   std::make_shared<NoCounters>(), logic::system_clock());
    for (int i = 0; i < 300; ++i) logic::sample_system(m);
    bytes = 0;
    for (const auto& s : m.snapshots) {
      bytes += sizeof(logic::LoadSnapshot) + s.apps.capacity() * sizeof(s.apps[0]);
    }
    for (const auto& [view, key] : m.app_keys) {
      // The text, its shared control block and the pool's node.
      bytes += sizeof(std::string) + heap_bytes(*key) + 16 + sizeof(view) + sizeof(key) + 16;
    }
    groups = m.groups.size();
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["ring_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_SnapshotRingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return trovik::bench::run_benchmarks(argc, argv); }
