// Live graphics use: the adapters of the graphics data joined to their live
// counters, and the per-app rows of the graphics report. Everything here runs
// under the monitor lock its caller holds and takes no lock itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "gpu/info.h"
#include "logic/app_group.h"
#include "logic/gpu_usage.h"
#include "logic/recent.h"

namespace trovik::gpu {

using AppStatsMap = std::unordered_map<std::string, logic::AppStats>;

// The first usage whose key is exactly the text, or null.
const logic::AdapterUsage* find_adapter_usage(const std::vector<logic::AdapterUsage>& usages,
                                              std::string_view luid);

// The first adapter whose luid is exactly the text; null for an empty text.
const GpuAdapter* adapter_by_luid(const std::vector<GpuAdapter>& adapters, std::string_view luid);

// The app's recent average, or its current figure when the map lacks it.
float app_avg_cpu(const AppStatsMap& stats, const logic::AppGroup& app);
float app_avg_gpu(const AppStatsMap& stats, const logic::AppGroup& app);

// Gives each adapter the key of its live counters: its first LUID that a
// usage has; a lone adapter left without one takes the busiest unclaimed
// usage.
void match_adapter_luids(std::vector<GpuAdapter>& adapters,
                         const std::vector<logic::AdapterUsage>& usages);

// {"compute", "copy", "d3", "decode", "encode"}; null for a load that is not finite.
Json engine_usage_to_value(const logic::GpuEngineUsage& engines);

// What the app rows are made from: the graphics data (luids matched), the
// monitor's graphics sample, the recent statistics and the focus app.
struct GpuRowContext {
  const GraphicsInfo& info;
  const logic::GpuSnapshot& sample;
  const AppStatsMap& stats;
  const logic::AppGroup* focus = nullptr;
};

// One row of the report's "apps" list with the figures it is sorted by.
struct GpuAppRow {
  Json value;
  float gpu = 0;
  uint64_t vram = 0;
};

// The app's row, or none when it uses under 0.5 % and under 50 MiB.
std::optional<GpuAppRow> next_gpu_app_row(const logic::AppGroup& app, const GpuRowContext& context);

// The rows of the apps using the graphics card: busiest first, then by
// graphics memory, at most 20.
Json gpu_app_rows(const std::vector<logic::AppGroup>& groups, const GpuRowContext& context);

// The app's row of the "others" list, or none when it is the focus app, a
// part of Windows, or uses under 1 % and under 300 MiB.
std::optional<Json> next_gpu_user_row(const logic::AppGroup& app, const logic::AppGroup& focus);

// The apps competing with the focus app, in group order; empty without one.
Json gpu_user_rows(const std::vector<logic::AppGroup>& groups, const logic::AppGroup* focus);

}  // namespace trovik::gpu
