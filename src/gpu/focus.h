// The focus app that graphics advice is about (the game being played, or an
// app keeping the graphics card busy), and the apps competing with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gpu/live.h"
#include "logic/app_group.h"
#include "logic/gpu_usage.h"

namespace trovik::gpu {

// The busiest game that is doing something, else the app (not a browser,
// player, overlay or creative app) using the graphics card the most from
// 50 % up; on a tie the later one. Null when there is none.
const logic::AppGroup* find_focus_app(const std::vector<logic::AppGroup>& groups);

// A walk over the groups for the apps keeping the graphics card busy.
struct GpuHogWalk {
  const std::vector<logic::AppGroup>& groups;
  uint32_t own_pid = 0;  // this program never competes
  const logic::AppGroup* focus = nullptr;
  const AppStatsMap& stats;
  size_t at = 0;
};

// The next app competing by load: not Windows, not this program, not the
// focus app, with a recent average of 5 % (with a focus app) or 40 %
// (without one, and then neither local AI nor a creative app). Null at the end.
const logic::AppGroup* next_gpu_hog(GpuHogWalk& walk);

struct VramHog {
  const logic::AppGroup* app = nullptr;
  uint64_t bytes = 0;
};

// A walk over the groups for the apps holding graphics memory.
struct VramHogWalk {
  const std::vector<logic::AppGroup>& groups;
  std::string_view luid;  // empty: any adapter
  const logic::GpuSnapshot& sample;
  std::optional<std::string_view> focus_key;
  size_t at = 0;
};

// The next app, in group order, that is not the focus app or a part of
// Windows and holds at least 100 MiB (on the walk's adapter, when it names one).
std::optional<VramHog> next_vram_hog(VramHogWalk& walk);

// Every such app, largest first; equal sizes keep group order.
std::vector<VramHog> find_gpu_hogs(const std::vector<logic::AppGroup>& groups,
                                   std::string_view luid, const logic::GpuSnapshot& sample,
                                   std::optional<std::string_view> focus_key);

}  // namespace trovik::gpu
