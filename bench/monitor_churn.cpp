// The monitor's memory while processes come and go, without the real
// processes: a made-up table in which COUNT processes are alive at once,
// each living 0 to 8 s, under 300 program names with long command lines
// (about 2 KB, one in 50 about 32 KB and one in 500 about 256 KB; or each
// process a name of its own), each using 2 ms of
// processor time as it starts and then sleeping, fed pass after pass to the real sampling and
// history steps on a thread of their own, as the program's monitor thread runs them, with the
// passes' clock moved 3 s a pass (so 30 minutes go by in seconds). The processor reads as loaded
// (95 %), so a slowdown stays open throughout as on a loaded machine, unless asked otherwise. Once
// a simulated minute the allocator gives back what it holds free, as the program does; then the
// process's private memory (smaps_rollup), what the allocator has handed
// out (in use) and what it holds are printed. Then the churn stops and the
// table holds its first processes again for two simulated minutes.
// Run by hand:
//   build/linux/bench/bench_monitor_churn [minutes] [count] [cpu-percent] [names]
//   (30, 1000, 95, 300; 0 names: each process a name of its own)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "monitor_loop.h"
#include "platform/memory.h"

namespace {

using namespace trovik;

constexpr uint64_t kPassSecs = 3;
constexpr uint32_t kCores = 8;

// Private_Clean plus Private_Dirty of this process, in MB.
double private_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  double kb = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
      kb += std::atof(line.c_str() + line.find(':') + 1);
    }
  }
  return kb / 1024;
}

class Clock : public logic::Clock {
 public:
  uint64_t unix_now() override { return 1'700'000'000 + ms / 1000; }
  uint64_t monotonic_ms() override { return ms; }
  uint64_t ms = 0;
};

// COUNT made-up processes alive at once, replaced as they end, and a few
// lasting ones (the system's) beside them.
class ChurnSource : public logic::SystemSource {
 public:
  ChurnSource(std::shared_ptr<Clock> clock, size_t count, double cpu, uint32_t names)
      : clock_(std::move(clock)), count_(count), cpu_(cpu), names_(names) {
    for (uint32_t i = 0; i < 100; ++i) start(true);
    churn();
  }
  void churn() {
    const uint64_t now = clock_->ms;
    std::erase_if(live_, [now](const Proc& p) { return !p.lasting && p.ends_at <= now; });
    while (live_.size() < count_ + 100) start(false);
  }
  void stop_churn() { count_ = 0; }

  std::vector<platform::ProcessEntry> processes() override {
    churn();
    std::vector<platform::ProcessEntry> out;
    out.reserve(live_.size());
    for (const Proc& p : live_) {
      platform::ProcessEntry e;
      e.pid = p.pid;
      e.parent = 1;
      e.name = p.name;
      e.start_time = p.start;
      // The lasting ones use a tenth of a percent of a core; the short-lived
      // ones 2 ms as they start, then sleep, as a started tool does.
      e.cpu_time_ns = p.lasting ? (clock_->ms - p.start) * 1000 : 2'000'000;
      e.memory = 4 << 20;
      out.push_back(std::move(e));
    }
    return out;
  }
  platform::ProcessDetails details(uint32_t pid, platform::DetailRequest what) override {
    platform::ProcessDetails d;
    for (const Proc& p : live_) {
      if (p.pid != pid) continue;
      if (what.exe) d.exe = "/var/tmp/churn/" + p.name;
      if (what.cmd) d.cmd = "/var/tmp/churn/" + p.name + " " + words_for(pid);
      if (what.cwd) d.cwd = "/home/user/projects/some-project";
    }
    return d;
  }
  platform::CpuTimes cpu_times() override {
    // Busy at cpu_ percent from pass to pass.
    ticks_ += 100 * kPassSecs * kCores;
    platform::CpuTimes t;
    const auto busy = static_cast<uint64_t>(static_cast<double>(ticks_) * cpu_ / 100);
    t.all = {busy, ticks_};
    t.cores.assign(kCores, {busy / kCores, ticks_ / kCores});
    return t;
  }
  platform::MemoryStatus memory() override { return {16ull << 30, 8ull << 30, 0, 0}; }
  std::vector<platform::NetworkTotals> networks() override { return {}; }
  std::string processor_brand() override { return "bench"; }

 private:
  struct Proc {
    uint32_t pid;
    std::string name;
    uint64_t start;
    uint64_t ends_at;
    bool lasting;
  };
  void start(bool lasting) {
    next_pid_ = next_pid_ >= 4'000'000 ? 300 : next_pid_ + 1 + static_cast<uint32_t>(rng_() % 3);
    const uint64_t now = clock_->ms;
    live_.push_back({next_pid_,
                     (lasting ? "system-" : "busy-app-") +
                         std::to_string(names_ ? rng_() % names_ + 1 : ++unnamed_),
                     now, now + rng_() % 8000, lasting});
    // Ids go up until they wrap: keep the table ordered by id.
    if (live_.size() > 1 && live_[live_.size() - 2].pid > next_pid_) {
      std::sort(live_.begin(), live_.end(),
                [](const Proc& a, const Proc& b) { return a.pid < b.pid; });
    }
  }

  std::shared_ptr<Clock> clock_;
  size_t count_;
  double cpu_;
  uint32_t names_;
  uint64_t unnamed_ = 0;
  uint64_t ticks_ = 0;
  uint32_t next_pid_ = 300;
  std::mt19937 rng_{7};
  std::vector<Proc> live_;
  // Most command lines are about 2 KB; one in 50 about 32 KB and one in 500
  // about 256 KB, as compilers, linkers, class paths and browsers have.
  const std::string& words_for(uint32_t pid) const {
    if (pid % 500 == 7) return huge_words_;
    return pid % 50 == 3 ? long_words_ : short_words_;
  }
  static std::string words(size_t bytes) {
    std::string w;
    while (w.size() < bytes) w += "0." + std::string(64, '0') + " ";
    return w;
  }
  std::string short_words_ = words(2 << 10);
  std::string long_words_ = words(32 << 10);
  std::string huge_words_ = words(256 << 10);
};

class NoCounters : public logic::CounterSource {
 public:
  std::unique_ptr<logic::GpuCounters> open_gpu_counters() override { return nullptr; }
  std::unique_ptr<logic::DiskCounters> open_disk_counters() override { return nullptr; }
};

void print_minute(int minute, const char* what) {
  const struct mallinfo2 heap = ::mallinfo2();
  std::printf("%4d min %-8s private %6.1f MB, in use %6.1f MB, held by the allocator %6.1f MB\n",
              minute, what, private_mb(), static_cast<double>(heap.uordblks) / (1 << 20),
              static_cast<double>(heap.arena + heap.hblkhd) / (1 << 20));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  platform::tune_allocator();
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 30;
  const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  const double cpu = argc > 3 ? std::atof(argv[3]) : 95;
  const auto names = static_cast<uint32_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 300);
  std::printf(
      "%zu processes alive at once for %d simulated minutes under %s, the processor "
      "%.0f %% busy\n",
      count, minutes, names ? (std::to_string(names) + " names").c_str() : "names of their own",
      cpu);
  print_minute(0, "start");
  // The monitor thread, as the program runs it.
  std::thread([&] {
    AppState state;
    auto clock = std::make_shared<Clock>();
    auto source = std::make_shared<ChurnSource>(clock, count, cpu, names);
    *state.monitor->lock() =
        logic::build_monitor_state(source, std::make_shared<NoCounters>(), clock);
    LoopHooks hooks;
    hooks.now = [&clock] { return clock->unix_now(); };
    hooks.notify = [](const std::string&, const std::string&) {};
    hooks.save = [] {};
    hooks.start_health_refresh = [](const SharedPtr<CachedValue>&) {};
    LoopState loop;
    constexpr int kPassesAMinute = 60 / kPassSecs;
    auto pass = [&] {
      clock->ms += kPassSecs * 1000;
      history::PassSample sample = take_sample(*state.monitor);
      run_pass(state, loop, sample, hooks);
    };
    for (int minute = 1; minute <= minutes; ++minute) {
      for (int i = 0; i < kPassesAMinute; ++i) pass();
      platform::give_back_free_memory();
      if (minute % 5 == 0 || minute == minutes) print_minute(minute, "churn");
    }
    source->stop_churn();
    for (int minute = 1; minute <= 2; ++minute) {
      for (int i = 0; i < kPassesAMinute; ++i) pass();
      platform::give_back_free_memory();
    }
    print_minute(minutes + 2, "after");
  }).join();
  return 0;
}
