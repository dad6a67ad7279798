// The system findings: apps that hog the processor, memory or disk, a
// maxed-out processor, full memory, full drives, Windows on a hard drive, too
// little memory, a long uptime, many startup programs, and "all_clear" when
// none of them is felt.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "diag/drives.h"
#include "diag/finding.h"
#include "logic/app_group.h"
#include "logic/monitor.h"

namespace trovik::diag {

struct SystemFindingInputs {
  bool startup_present = false;  // the cached startup list is an array
  uint64_t startup_enabled = 0;  // its items switched on
  const std::vector<logic::AppGroup>& groups;
  const std::deque<logic::LoadSnapshot>& snapshots;
  const std::vector<DriveInfo>& drives;
  std::string_view cpu_brand;
  uint64_t window = 3;  // recent passes to look at
  double interval_secs = 3;
  uint64_t mem_total = 0;
  uint64_t mem_used = 0;
  uint64_t swap_total = 0;
  uint64_t swap_used = 0;
  uint64_t uptime_secs = 0;
  uint64_t cpu_count = 1;
};

// The findings by score, highest first, with "all_clear" at the head when it
// was added. Findings of one rule about several apps come in app-group order
// among equal scores.
std::vector<Finding> build_system_findings(const SystemFindingInputs& in);

}  // namespace trovik::diag
