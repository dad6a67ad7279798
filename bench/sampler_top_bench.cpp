// The sampling pass beside `top` on the same process table, at about 200,
// 500, 1,000 and 3,000 processes, or the counts given (idle children make up
// the count and are ended after).
// Both refresh every 0.2 s; the figure compared is processor time per refresh:
// ours from getrusage around each pass, top's from wait4 as the difference
// between a run of 21 refreshes and a run of one, so its start-up is left
// out as our first pass is. The ratio is the median of each round's own
// ratio, ours and top's measured moments apart, so that a machine whose load
// drifts moves both alike. Run by hand: build/linux/bench/bench_sampler_top_bench
// [rounds [counts...]] (9 rounds when not given); bench/sampler_builds.sh runs
// two builds' copies of it in turn on the same table and pinned cores.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_tools.h"
#include "logic/monitor.h"
#include "platform/memory.h"
#include "platform/process.h"

namespace {

using namespace trovik;

constexpr auto kInterval = std::chrono::milliseconds(200);
constexpr int kTopRefreshes = 21;

double millis(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

struct Usage {
  double cpu = 0;  // ms, user and system
  double user = 0;
};

Usage own_usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {millis(u.ru_utime) + millis(u.ru_stime), millis(u.ru_utime)};
}

double own_cpu_millis() { return own_usage().cpu; }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t count_processes() { return platform::list_processes().size(); }

// Idle children that bring the table up to a count; ended by their own ids.
class Helpers {
 public:
  ~Helpers() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  void fill_to(size_t total) {
    char sleep[] = "sleep";
    char forever[] = "3600";
    char* argv[] = {sleep, forever, nullptr};
    for (size_t have = count_processes(); have < total; ++have) {
      pid_t pid = 0;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// Processor time of one run of top with `refreshes` refreshes.
double top_cpu_millis(int refreshes) {
  bench::Run run =
      bench::run_child({"top", "-b", "-d", "0.2", "-n", std::to_string(refreshes), "-w", "512"});
  return run.ok ? run.cpu_millis : -1;
}

struct Figures {
  size_t processes = 0;
  double pass = 0;  // ms of processor time per refresh, medians
  double listing = 0;
  double top = 0;
  double user = 0;
  double ratio = 0;   // median of each round's pass / top, both measured in that round
  double lowest = 0;  // the least and the most of those ratios
  double highest = 0;
};

Figures measure(int rounds) {
  Figures f;
  logic::MonitorState m = logic::build_monitor_state();
  logic::sample_system(m);  // the first pass reads every process's texts once
  std::vector<double> pass, listing, top, user, ratio;
  for (int round = 0; round < rounds; ++round) {
    const size_t first = pass.size();
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(kInterval);
      const Usage before = own_usage();
      logic::sample_system(m);
      const Usage after = own_usage();
      pass.push_back(after.cpu - before.cpu);
      user.push_back(after.user - before.user);
    }
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(kInterval);
      double before = own_cpu_millis();
      f.processes = platform::list_processes().size();
      listing.push_back(own_cpu_millis() - before);
    }
    const double one = top_cpu_millis(1);
    const double many = top_cpu_millis(kTopRefreshes);
    if (one >= 0 && many >= 0) {
      top.push_back((many - one) / (kTopRefreshes - 1));
      const double ours = median({pass.begin() + static_cast<ptrdiff_t>(first), pass.end()});
      if (top.back() > 0) ratio.push_back(ours / top.back());
    }
  }
  f.pass = median(pass);
  f.user = median(user);
  f.listing = median(listing);
  f.top = median(top);
  f.ratio = median(ratio);
  if (!ratio.empty()) {
    const auto [least, most] = std::minmax_element(ratio.begin(), ratio.end());
    f.lowest = *least;
    f.highest = *most;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  platform::tune_allocator();  // as the program's start does first
  if (!bench::have_program("top")) {
    std::printf("top is not installed\n");
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  Helpers helpers;
  std::printf("processor ms per refresh, medians of %d rounds (refresh every 0.2 s)\n", rounds);
  std::printf("%10s %12s %12s %12s %12s %12s %14s %8s\n", "processes", "our pass", "of it user",
              "our listing", "top", "pass / top", "rounds' range", "target");
  bool met = true;
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {200, 500, 1000, 3000};
  for (size_t size : sizes) {
    helpers.fill_to(size);
    const Figures f = measure(rounds);
    const double ratio = f.ratio;
    const bool ok = ratio > 0 && ratio <= 1.0 / 3.0;
    met = met && ok;
    std::printf("%10zu %12.2f %12.2f %12.2f %12.2f %12.3f  %5.3f..%5.3f %8s\n", f.processes, f.pass,
                f.user, f.listing, f.top, ratio, f.lowest, f.highest, ok ? "met" : "missed");
  }
  return met ? 0 : 2;
}
