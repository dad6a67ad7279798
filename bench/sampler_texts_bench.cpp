// The part of a sampling pass that reads each new process's texts (program
// path, command line, working folder) over the real /proc: a table built
// afresh reads every process's texts, as a program just started does, and as
// each pass does for the processes new since the last. Over the table as it
// is found: `python3 bench/sampler_builds.py --texts OLD NEW` brings it to a
// count with long command lines among it and runs two builds' copies of this
// in turn.
// Each round refreshes a fresh table once (every text read), then once more
// (nothing to read), and prints for each its processor time and the bytes
// the allocator handed out during it, the most held at once beyond what was
// held before it, and the command-line bytes the table keeps.
// Run by hand: build/linux/bench/bench_sampler_texts_bench [rounds] (5)
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "logic/system_info.h"
#include "platform/memory.h"

namespace {

// What the allocator handed out through new, counted by usable size.
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_total{0};

void* counted(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const size_t usable = malloc_usable_size(p);
  g_total += usable;
  const size_t live = g_live += usable;
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using namespace trovik;

double cpu_millis() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Cost {
  double cpu_ms = 0;
  double total_mib = 0;  // handed out during it
  double peak_mib = 0;   // the most held at once beyond what was held before
};

template <class F>
Cost measure(F&& step) {
  const size_t live = g_live.load();
  g_peak = live;
  g_total = 0;
  const double before = cpu_millis();
  step();
  Cost c;
  c.cpu_ms = cpu_millis() - before;
  c.total_mib = static_cast<double>(g_total.load()) / (1 << 20);
  c.peak_mib = static_cast<double>(g_peak.load() - live) / (1 << 20);
  return c;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  platform::tune_allocator();  // as the program's start does first
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The process table's own descriptors are opened once, as in the program.
  platform::list_processes();
  std::printf("%6s %10s %12s %12s %10s %12s %12s %10s\n", "round", "processes", "texts ms",
              "handed MiB", "peak MiB", "again ms", "handed MiB", "cmd KiB");
  std::vector<double> texts_ms, texts_total, texts_peak, again_ms, again_total, kept_kib;
  size_t processes = 0;
  size_t long_lines = 0;
  for (int round = 0; round < rounds; ++round) {
    logic::SystemInfo system;
    system.source = logic::os_system_source();
    const Cost texts = measure([&] { logic::refresh_process_table(system, 0); });
    const Cost again = measure([&] { logic::refresh_process_table(system, 3000); });
    size_t kept = 0;
    long_lines = 0;
    for (const auto& p : system.processes) {
      kept += p.cmd.capacity();
      long_lines += p.cmd.size() >= 4096 ? 1u : 0u;
    }
    processes = system.processes.size();
    texts_ms.push_back(texts.cpu_ms);
    texts_total.push_back(texts.total_mib);
    texts_peak.push_back(texts.peak_mib);
    again_ms.push_back(again.cpu_ms);
    again_total.push_back(again.total_mib);
    kept_kib.push_back(static_cast<double>(kept) / 1024);
    std::printf("%6d %10zu %12.2f %12.2f %10.2f %12.2f %12.2f %10.0f\n", round + 1, processes,
                texts.cpu_ms, texts.total_mib, texts.peak_mib, again.cpu_ms, again.total_mib,
                kept_kib.back());
  }
  // One line for bench/sampler_builds.py: the medians.
  std::printf("result %zu %zu %.3f %.3f %.3f %.3f %.3f %.1f\n", processes, long_lines,
              median(texts_ms), median(texts_total), median(texts_peak), median(again_ms),
              median(again_total), median(kept_kib));
  return 0;
}
