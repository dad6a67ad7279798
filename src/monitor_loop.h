// The monitor loop: the thread that samples every interval and turns each
// sample into history, alerts, game boost, saves and the periodic jobs. What
// it reaches outside the shared state goes through hooks, so that a pass can
// be run on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app_state.h"
#include "base/result.h"
#include "history/history.h"
#include "platform/priority.h"

namespace trovik::core {
class AppHandle;
}  // namespace trovik::core

namespace trovik {

// The daily update check. Both parts are empty in a build without an
// updater, and the loop then never checks.
struct UpdateCheckHook {
  std::function<bool()> configured;  // an update key is set
  // An offered release, none, or the check's error (which it has logged).
  std::function<Result<std::optional<updates::UpdateInfo>>()> check;
};

struct LoopHooks {
  std::function<uint64_t()> now;
  std::function<void(const std::string& title, const std::string& body)> notify;
  std::function<void()> save;
  // Starts the health refresh of the cache as background work.
  std::function<void(const SharedPtr<CachedValue>& health_cache)> start_health_refresh;
  UpdateCheckHook update;
  // How long a pass waits for the update check; the check keeps running
  // beyond it, but sampling does not stop for a stalled connection.
  std::chrono::milliseconds update_timeout{30'000};
  platform::PriorityControl* priority = &platform::system_priority_control();
  // Ends the loop, and a pass's wait for the update check.
  std::stop_token stop;
};

// What the loop keeps for itself; never shared, never saved.
struct LoopState {
  uint64_t passes = 0;  // the first pass is pass 1
  uint64_t last_alert_at = 0;
};

struct Notice {
  std::string title;
  std::string body;
};

// One sampling under the monitor lock: the pass's loads and a copy of its
// app groups.
history::PassSample take_sample(Shared<logic::MonitorState>& monitor);

// Everything a pass does after sampling. Takes one member lock at a time and
// holds none while it saves, notifies or waits for a hook.
void run_pass(const AppState& state, LoopState& loop, const history::PassSample& sample,
              const LoopHooks& hooks);

// The overload alert for an episode that just opened; alert_cpu is the
// setting, which picks the processor text.
Notice overload_alert(float cpu, float mem, const std::optional<store::Culprit>& culprit,
                      float alert_cpu);

// The weekly summary over the stored episodes; nothing when neither this
// week nor the week before had a slowdown.
std::optional<Notice> weekly_summary(const std::vector<store::Episode>& episodes, uint64_t now);

// The hooks of the running program: the system clock, the shell's
// notifications, the state file, a refresh run as background work and the
// real process priorities. The daily update check is the caller's to add.
LoopHooks system_loop_hooks(const AppState& state, core::AppHandle& app);

// Sleeps the sample interval, then runs a pass, until hooks.stop is asked to
// stop. A pass that fails is reported to the crash handler and the next one
// runs all the same.
void monitor_loop(const AppState& state, const LoopHooks& hooks);

}  // namespace trovik
