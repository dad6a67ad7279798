#include "boost/boost.h"

#include <algorithm>

#include "core/log.h"
#include "platform/process_info.h"

namespace trovik::boost {
namespace {

using platform::PriorityClass;

// A game counts while it is busy or holds much memory.
constexpr float kGameCpu = 5.0f;
constexpr uint64_t kGameMem = 524'288'000;  // 500 MiB
// An ordinary app is lowered while it uses the processor or draws.
constexpr float kAppCpu = 1.0f;
constexpr float kAppGpu = 2.0f;

// The busiest qualifying game; the later group wins a tie.
const logic::AppGroup* find_game(const std::vector<logic::AppGroup>& groups) {
  const logic::AppGroup* game = nullptr;
  for (const logic::AppGroup& g : groups) {
    if (g.kind != logic::AppKind::game || (g.cpu < kGameCpu && g.mem < kGameMem)) continue;
    if (!game || g.cpu >= game->cpu) game = &g;
  }
  return game;
}

bool already_boosted(const BoostState& boost, uint32_t pid) {
  return std::any_of(boost.boosted.begin(), boost.boosted.end(),
                     [pid](const BoostedProc& p) { return p.pid == pid; });
}

void lower(BoostedProc& proc, platform::PriorityControl& control) {
  auto started = control.start_time(proc.pid);
  auto priority = control.get_priority(proc.pid);
  // Unknown, or already running lower than boost would put it.
  if (!started || !priority || *priority == PriorityClass::idle ||
      *priority == PriorityClass::below_normal) {
    return;
  }
  // Never lower what could not be put back: it would stay slowed for good.
  if (!control.can_restore(proc.pid, *priority)) return;
  if (!control.set_priority(proc.pid, PriorityClass::below_normal)) return;
  proc.lowered = true;
  proc.start_time = *started;
  proc.priority = *priority;
}

// Whether the process is done with: put back, never lowered, or gone. A
// failure is logged the first time only; the next restore tries again.
bool restore(BoostedProc& proc, platform::PriorityControl& control) {
  if (!proc.lowered || control.start_time(proc.pid) != proc.start_time) return true;
  if (control.set_priority(proc.pid, proc.priority)) return true;
  if (!proc.restore_failed) {
    core::write_log("ERROR", "Couldn't give " + proc.app + " (process " + std::to_string(proc.pid) +
                                 ") its priority back; trying again later");
  }
  proc.restore_failed = true;
  return false;
}

}  // namespace

void apply_game_boost(BoostState& boost, const std::vector<logic::AppGroup>& groups, bool enabled,
                      platform::PriorityControl& control) {
  const logic::AppGroup* game = find_game(groups);
  if (!game || !enabled) {
    restore_game_boost(boost, control);
    return;
  }
  boost.game = game->name;
  boost.can_lower = control.can_lower_apps();

  uint32_t self = platform::current_pid();
  std::vector<BoostedProc> fresh;
  for (const logic::AppGroup& g : groups) {
    if (g.kind != logic::AppKind::app || (g.cpu < kAppCpu && g.gpu < kAppGpu) ||
        g.key == game->key) {
      continue;
    }
    for (uint32_t pid : g.pids) {
      if (pid != self && !already_boosted(boost, pid)) fresh.push_back(BoostedProc{pid, g.name});
    }
  }
  set_boost_priority(fresh, true, control);
  boost.boosted.insert(boost.boosted.end(), std::make_move_iterator(fresh.begin()),
                       std::make_move_iterator(fresh.end()));
}

void restore_game_boost(BoostState& boost, platform::PriorityControl& control) {
  std::erase_if(boost.boosted, [&control](BoostedProc& proc) { return restore(proc, control); });
  boost.game.reset();
}

void set_boost_priority(std::vector<BoostedProc>& procs, bool lower_them,
                        platform::PriorityControl& control) {
  for (BoostedProc& proc : procs) {
    if (lower_them) {
      lower(proc, control);
    } else {
      (void)restore(proc, control);
    }
  }
}

}  // namespace trovik::boost
