// The load findings (a slow disk, a slowed-down processor, a busy network
// connection) from the monitor's counter samples, and the health findings (a
// slow start, an app that keeps crashing, a drive that reports problems) from
// the cached health report of the "health" script.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "diag/finding.h"
#include "diag/overview.h"
#include "logic/fold.h"
#include "logic/monitor.h"

namespace trovik::diag {

struct LoadFindingInputs {
  const std::deque<logic::SystemSample>& samples;  // the counter ring, oldest first
  uint64_t window = 3;                             // recent passes to look at
  double interval_secs = 3;
  const std::vector<logic::ProcessSample>& processes;  // the last pass
  const Json& health;  // the cached health report: power plan and battery
};

// disk_latency, cpu_throttled and network_busy, each when it fires.
std::vector<Finding> load_findings(const LoadFindingInputs& in);

// One app of the report that failed more than twice this week.
struct CrashingApp {
  std::string app;
  uint64_t crashes = 0;
  uint64_t hangs = 0;
};

// The entries of the report's "apps" list whose name is a text and whose
// crashes and hangs add up to more than 2, in list order.
std::vector<CrashingApp> crashing_apps(const Json& apps);

// slow_boot, app_crashes and drive_health from the report (nothing when it
// is not an object). `now` is Unix seconds.
std::vector<Finding> health_findings(const Json& report, uint64_t now);

// Appends the later findings to the main list: a disk_latency beside a
// disk_busy becomes the first disk_busy's last evidence (and its score when
// higher); "all_clear" goes when one that is left is felt.
void merge_load_findings(std::vector<Finding>& findings, std::vector<Finding> more);

// The load findings, then the health findings, merged into the list. Runs
// under the monitor lock with the health report copied inside it.
void add_load_health_findings(const FindingContext& context, std::vector<Finding>& findings);

}  // namespace trovik::diag
