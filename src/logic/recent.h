// Averages over the newest snapshots of the monitor's ring, so that findings
// judge sustained load rather than one sample.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "logic/monitor.h"

namespace trovik::logic {

// One app's load over the window. An app missing from a snapshot counts 0
// there: the averages are over the whole window.
struct AppStats {
  float cpu = 0;
  float cpu_max = 0;
  double disk_bps = 0;
  float gpu = 0;
  uint64_t samples = 0;  // snapshots of the window holding the app
};

// Over the newest min(n, ring size) snapshots; empty for an empty window.
std::unordered_map<std::string, AppStats> recent_app_stats(const std::deque<LoadSnapshot>& ring,
                                                           uint64_t n);

// Mean overall processor load of the newest min(n, ring size) snapshots; 0
// for an empty window.
float recent_cpu_average(const std::deque<LoadSnapshot>& ring, uint64_t n);

}  // namespace trovik::logic
