/*
 * Picks the app that matters most right now and finds the others that compete with it for the
 * graphics card. An active game wins over any busy ordinary app, and there may be no focus at all.
 * The two walks are cursors that hand out one match per call and resume from their stored
 * position, so a caller can stop early. find_gpu_hogs runs the memory walk to its end and sorts
 * what it yields.
 */
#include "gpu/focus.h"

#include <algorithm>

#include "gpu/app_tables.h"

namespace trovik::gpu {
namespace {

constexpr float kGameMinCpu = 5;
constexpr float kGameMinGpu = 10;
constexpr uint64_t kGameMinMem = 524288000;  // 500 MiB
constexpr float kBusyAppMinGpu = 50;
constexpr float kHogWithFocus = 5;
constexpr float kHogAlone = 40;
constexpr uint64_t kVramHogBytes = 104857600;  // 100 MiB

bool is_active_game(const logic::AppGroup& g) {
  // One of the three signs is enough, so a paused game with no load still counts while it holds
  // 500 MiB.
  return g.kind == logic::AppKind::game &&
         (g.cpu >= kGameMinCpu || g.gpu >= kGameMinGpu || g.mem >= kGameMinMem);
}

bool is_busy_plain_app(const logic::AppGroup& g) {
  return g.kind == logic::AppKind::app && g.gpu >= kBusyAppMinGpu &&
         !app_in_list(g, browser_apps()) && !app_in_list(g, video_player_apps()) &&
         !app_in_list(g, overlay_apps()) && !is_creative_app(g);
}

// The qualifying group with the highest measure; the later one on a tie.
template <class Qualifies, class Measure>
const logic::AppGroup* best_of(const std::vector<logic::AppGroup>& groups, Qualifies qualifies,
                               Measure measure) {
  const logic::AppGroup* best = nullptr;
  float top = 0;
  for (const logic::AppGroup& g : groups) {
    if (!qualifies(g)) continue;
    const float m = measure(g);
    // The first qualifying group is taken whatever its measure. For 30, 45, 45 the third group
    // wins.
    if (!best || m >= top) {
      best = &g;
      top = m;
    }
  }
  return best;
}

bool holds_pid(const logic::AppGroup& g, uint32_t pid) {
  return std::find(g.pids.begin(), g.pids.end(), pid) != g.pids.end();
}

bool is_hog(const GpuHogWalk& w, const logic::AppGroup& g) {
  if (g.kind == logic::AppKind::system || holds_pid(g, w.own_pid)) return false;
  if (w.focus && g.key == w.focus->key) return false;
  const float avg = app_avg_gpu(w.stats, g);
  // Beside a focus app, an average of 12 is already a hog. Without one the bar is 40, and AI and
  // creative apps are exempt, since heavy use is their normal work.
  if (w.focus) return avg >= kHogWithFocus;
  return avg >= kHogAlone && g.kind != logic::AppKind::ai && !is_creative_app(g);
}

}  // namespace

const logic::AppGroup* find_focus_app(const std::vector<logic::AppGroup>& groups) {
  if (const logic::AppGroup* game =
          best_of(groups, is_active_game, [](const logic::AppGroup& g) { return g.cpu + g.gpu; })) {
    return game;
  }
  return best_of(groups, is_busy_plain_app, [](const logic::AppGroup& g) { return g.gpu; });
}

const logic::AppGroup* next_gpu_hog(GpuHogWalk& walk) {
  while (walk.at < walk.groups.size()) {
    // The position moves on before the test, so a returned group isn't visited again. The pointer
    // refers into walk.groups and lasts only as long as that vector is unchanged.
    const logic::AppGroup& g = walk.groups[walk.at++];
    if (is_hog(walk, g)) return &g;
  }
  return nullptr;
}

std::optional<VramHog> next_vram_hog(VramHogWalk& walk) {
  while (walk.at < walk.groups.size()) {
    const logic::AppGroup& g = walk.groups[walk.at++];
    if (walk.focus_key && g.key == *walk.focus_key) continue;
    if (g.kind == logic::AppKind::system) continue;
    const logic::GroupGpuUsage u = logic::group_gpu_usage(g.pids, walk.sample.procs);
    if (u.vram < kVramHogBytes) continue;
    // An empty luid accepts usage on any card.
    if (!walk.luid.empty() && u.luid != walk.luid) continue;
    return VramHog{&g, u.vram};
  }
  return std::nullopt;
}

std::vector<VramHog> find_gpu_hogs(const std::vector<logic::AppGroup>& groups,
                                   std::string_view luid, const logic::GpuSnapshot& sample,
                                   std::optional<std::string_view> focus_key) {
  VramHogWalk walk{groups, luid, sample, focus_key};
  std::vector<VramHog> hogs;
  while (auto hog = next_vram_hog(walk)) hogs.push_back(*hog);
  // Largest first, with equal sizes left in group order.
  std::stable_sort(hogs.begin(), hogs.end(),
                   [](const VramHog& a, const VramHog& b) { return a.bytes > b.bytes; });
  return hogs;
}

}  // namespace trovik::gpu
