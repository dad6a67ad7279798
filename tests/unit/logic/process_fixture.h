// Process samples from a JSON fixture: a list of objects with the sample's
// fields, parent 0 for none. Shared by the fold tests and the benchmarks.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/json.h"
#include "logic/fold.h"

namespace trovik::test {

inline std::vector<logic::ProcessSample> process_samples(const Json& all) {
  std::vector<logic::ProcessSample> out;
  for (const auto& p : all) {
    logic::ProcessSample s;
    s.pid = p["pid"];
    uint32_t parent = p["parent"];
    if (parent != 0) s.parent = parent;
    s.name = p["name"];
    s.exe = p["exe"];
    s.cmd = p["cmd"];
    s.cwd = p["cwd"];
    s.mem = p["mem"];
    s.cpu = p["cpu"].get<float>();
    s.run_secs = p["run_secs"];
    s.disk_bps = p["disk_bps"];
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace trovik::test
