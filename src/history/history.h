// Minutes and slowdown episodes. (Filled in by the history module.)
#pragma once

#include <cstdint>

namespace trovik {

struct HistoryStore {
  // Set from the settings by apply_settings.
  float cpu_threshold = 90.0f;
  float mem_threshold = 90.0f;
  uint64_t retention_secs = 2'592'000;
};

}  // namespace trovik
