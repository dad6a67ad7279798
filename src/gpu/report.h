// The graphics report's answer, assembled under the monitor lock from the
// graphics data, the nvidia-smi rows and the loaded models read before it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "gpu/info.h"
#include "gpu/models.h"
#include "logic/monitor.h"

namespace trovik::gpu {

struct GraphicsReportInputs {
  GraphicsInfo info;
  std::vector<Json> nvidia_rows;  // the card query's rows
  std::vector<LocalModel> models;
  uint64_t now = 0;  // Unix seconds
  uint64_t interval_ms = 3000;
  uint32_t own_pid = 0;
};

// Its keys: "adapters", "ai", "apps", "checks", "counters",
// "displays", "fit", "fitCard", "interval", "models", "others", "setup",
// "twoChips", "verdict". Matches the adapters to their live counters first.
// The caller holds the monitor lock.
Json graphics_report_answer(GraphicsReportInputs& in, const logic::MonitorState& monitor);

}  // namespace trovik::gpu
