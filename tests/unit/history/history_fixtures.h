// App groups and samples for the history and monitor-loop tests.
#pragma once

#include <string>
#include <vector>

#include "base/numbers.h"
#include "history/history.h"

namespace trovik::test {

using trovik::kMiB;

inline AppGroup group(const std::string& key, AppKind kind, float cpu, uint64_t mem = 0,
                      float gpu = 0, std::vector<uint32_t> pids = {}) {
  AppGroup g;
  g.key = key;
  g.name = key + " app";
  g.kind = kind;
  g.cpu = cpu;
  g.mem = mem;
  g.gpu = gpu;
  g.pids = std::move(pids);
  g.count = g.pids.size();
  return g;
}

inline PassSample sample(float cpu, float mem, std::vector<AppGroup> groups = {}, float gpu = 0) {
  return PassSample{cpu, mem, gpu, std::move(groups)};
}

}  // namespace trovik::test
