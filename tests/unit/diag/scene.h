// A monitor state made by hand for the findings and the overview: app groups,
// a snapshot ring with chosen per-app loads, memory figures and drives.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "diag/drives.h"
#include "diag/finding.h"
#include "diag/system_findings.h"
#include "logic/monitor.h"

namespace trovik::test {

using trovik::kGiB;
using trovik::kMiB;

// The defaults give a quiet PC: a window of 100 snapshots taken 3 s apart, which makes the 300 s
// that texts call "the last 5 minutes", and one hour of uptime. A test changes fields or calls the
// helpers, then reads the result of findings().
struct Scene {
  logic::MonitorState m;
  std::vector<diag::DriveInfo> drives;
  bool startup_present = false;
  uint64_t startup_enabled = 0;
  uint64_t window = 100;
  double interval_secs = 3;
  uint64_t uptime_secs = 3600;

  Scene() {
    m.cpu_brand = "Test CPU";
    m.cpu_count = 8;
    m.system.memory = {16 * kGiB, 12 * kGiB, 0, 0};  // 25 % used
  }

  // Returns the stored group, not the local copy, so a test can set procs, exe or about straight
  // after the call.
  logic::AppGroup& group(const std::string& key, const std::string& name,
                         logic::AppKind kind = logic::AppKind::app, uint64_t mem = 100 * kMiB,
                         uint64_t count = 1) {
    logic::AppGroup g;
    g.key = key;
    g.name = name;
    g.kind = kind;
    g.mem = mem;
    g.count = count;
    m.groups.push_back(std::move(g));
    return m.groups.back();
  }

  // n snapshots with the whole-PC load and these per-app loads.
  void fill(size_t n, float cpu, const std::map<std::string, logic::AppLoad>& apps = {}) {
    // Snapshots are appended to the ones already there, so a second call lengthens the history
    // instead of replacing it.
    for (size_t i = 0; i < n; ++i) {
      logic::LoadSnapshot s;
      s.cpu = cpu;
      // Worked out from the memory figures as they are now, so memory() has to run before fill()
      // for the two to agree.
      s.mem_used = m.system.memory.total - m.system.memory.available;
      // The map iterates by key, so apps stand in alphabetical order in a snapshot, whatever order
      // their groups were added in. The tests on ties depend on that difference.
      for (const auto& [key, load] : apps) {
        s.apps.emplace_back(std::make_shared<const std::string>(key), load);
      }
      m.snapshots.push_back(std::move(s));
    }
  }

  // used must not exceed total, because the unsigned subtraction would wrap round to a huge
  // available figure.
  void memory(uint64_t total, uint64_t used, uint64_t swap_total = 0, uint64_t swap_used = 0) {
    m.system.memory = {total, total - used, swap_total, swap_used};
  }

  // The reference points into a vector, so the next drive() call can invalidate it.
  diag::DriveInfo& drive(const std::string& mount, uint64_t total, uint64_t available,
                         bool is_system = false, const std::string& kind = "SSD") {
    drives.push_back({mount, "", kind, total, available, is_system});
    return drives.back();
  }

  // Reads the fields afresh on each call, so a test can alter the scene and ask again.
  std::vector<diag::Finding> findings() const {
    return diag::build_system_findings({
        .startup_present = startup_present,
        .startup_enabled = startup_enabled,
        .groups = m.groups,
        .snapshots = m.snapshots,
        .drives = drives,
        .cpu_brand = m.cpu_brand,
        .window = window,
        .interval_secs = interval_secs,
        .mem_total = m.system.memory.total,
        .mem_used = logic::memory_used(m.system.memory),
        .swap_total = m.system.memory.swap_total,
        .swap_used = m.system.memory.swap_used,
        .uptime_secs = uptime_secs,
        .cpu_count = m.cpu_count,
    });
  }
};

// A clock that stands still at `now`.
class FixedClock : public logic::Clock {
 public:
  explicit FixedClock(uint64_t now) : now_(now) {}
  uint64_t unix_now() override { return now_; }
  uint64_t monotonic_ms() override { return 0; }

 private:
  uint64_t now_;
};

// The ids of an overview answer's findings, in order.
inline std::vector<std::string> finding_ids(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& f : answer["findings"]) out.push_back(f["id"]);
  return out;
}

// AppLoad is filled by position: disk bytes per second first, then CPU percent.
inline logic::AppLoad cpu_load(float cpu) { return logic::AppLoad{0, cpu, 0}; }
inline logic::AppLoad disk_load(double bps) { return logic::AppLoad{bps, 0, 0}; }

inline std::vector<std::string> ids(const std::vector<diag::Finding>& findings) {
  std::vector<std::string> out;
  for (const diag::Finding& f : findings) out.push_back(f.id);
  return out;
}

// Copies of the findings with that id, in order.
inline std::vector<diag::Finding> with_id(const std::vector<diag::Finding>& findings,
                                          const std::string& id) {
  // Copying lets callers pass the temporary that s.findings() returns and keep the result.
  std::vector<diag::Finding> out;
  for (const diag::Finding& f : findings) {
    if (f.id == id) out.push_back(f);
  }
  return out;
}

}  // namespace trovik::test
