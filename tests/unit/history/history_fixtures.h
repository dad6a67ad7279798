// App groups and samples for the history and monitor-loop tests.
#pragma once

#include <string>
#include <vector>

#include "base/numbers.h"
#include "history/history.h"

namespace trovik::test {

using trovik::kMiB;

// Key "game" yields the name "game app", the text that tests expect in notices and episodes. A
// group made without pids has a count of 0.
inline logic::AppGroup group(const std::string& key, logic::AppKind kind, float cpu,
                             uint64_t mem = 0, float gpu = 0, std::vector<uint32_t> pids = {}) {
  logic::AppGroup g;
  g.key = key;
  g.name = key + " app";
  g.kind = kind;
  g.cpu = cpu;
  g.mem = mem;
  g.gpu = gpu;
  g.pids = std::move(pids);
  // Read from g.pids, because the parameter has been moved from by now.
  g.count = g.pids.size();
  return g;
}

inline history::PassSample sample(float cpu, float mem, std::vector<logic::AppGroup> groups = {},
                                  float gpu = 0) {
  return history::PassSample{.cpu = cpu, .mem = mem, .gpu = gpu, .groups = std::move(groups)};
}

}  // namespace trovik::test
