/*
 * Both functions walk the tail of the ring, where the newest snapshots are, and divide sums by the
 * window's length.
 */
#include "logic/recent.h"

#include <algorithm>

namespace trovik::logic {

std::unordered_map<std::string, AppStats> recent_app_stats(const std::deque<LoadSnapshot>& ring,
                                                           uint64_t n) {
  // Taking the minimum in 64 bits keeps a huge n from reaching before the ring's first snapshot.
  const size_t w = static_cast<size_t>(std::min<uint64_t>(n, ring.size()));
  std::unordered_map<std::string, AppStats> stats;
  for (auto it = ring.end() - static_cast<std::ptrdiff_t>(w); it != ring.end(); ++it) {
    for (const auto& [key, load] : it->apps) {
      AppStats& s = stats[*key];
      s.cpu += load.cpu;
      if (load.cpu > s.cpu_max) s.cpu_max = load.cpu;
      s.disk_bps += load.disk_bps;
      s.gpu += load.gpu;
      s.samples += 1;
    }
  }
  // An app at 30 and 60 percent in two of four snapshots averages 90 / 4 = 22.5, with cpu_max 60
  // and samples 2.
  const size_t d = std::max<size_t>(w, 1);
  for (auto& [key, s] : stats) {
    s.cpu /= static_cast<float>(d);
    s.disk_bps /= static_cast<double>(d);
    s.gpu /= static_cast<float>(d);
  }
  return stats;
}

float recent_cpu_average(const std::deque<LoadSnapshot>& ring, uint64_t n) {
  const size_t w = static_cast<size_t>(std::min<uint64_t>(n, ring.size()));
  if (w == 0) return 0.0f;
  float sum = 0;
  for (auto it = ring.end() - static_cast<std::ptrdiff_t>(w); it != ring.end(); ++it) {
    sum += it->cpu;
  }
  return sum / static_cast<float>(w);
}

}  // namespace trovik::logic
