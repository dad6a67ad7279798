#include "launch_steps.h"

#include <iterator>

#include "core/log.h"
#include "logic/monitor.h"
#include "platform/paths.h"
#include "storage/cleanup.h"
#include "storage/cleanup_targets.h"
#include "store/app_registry.h"
#include "store/settings.h"
#include "store/state.h"
#include "winps/winps.h"

namespace trovik {
namespace {

// Each step below is one call into the module that owns it; a step whose
// module has not landed yet leaves the members at their initial values.

// The state file: settings, minutes, episodes, change log and notes move
// into the members; a missing or unusable file gives the defaults.
void load_saved_state(AppState& state) {
  store::Saved saved = store::load_state();
  *state.settings->lock() = std::move(saved.settings);
  *state.changes->lock() = std::move(saved.changes);
  *state.notes->lock() = saved.notes;
  auto history = state.history->lock();
  history->minutes.assign(std::make_move_iterator(saved.minutes.begin()),
                          std::make_move_iterator(saved.minutes.end()));
  history->episodes = std::move(saved.episodes);
}

// The monitor state: counter queries opened, the process table refreshed once.
void build_monitor(AppState& state) { *state.monitor->lock() = logic::build_monitor_state(); }

// Sample interval, alert thresholds and retention from the loaded settings;
// the window settings wait for the shell.
void apply_loaded_settings(AppState& state) { apply_settings(state, nullptr); }

// With start_login on, the Run entry is written again with this executable;
// a StartupApproved value that switches it off in Windows stays. Failures
// are ignored.
void refresh_run_entry(AppState& state) {
  if (!state.settings->snapshot().start_login) return;
  auto exe = platform::current_exe();
  if (!exe) return;
  (void)store::set_start_login(platform::path_to_utf8(*exe), false);
}

void save_once(AppState& state) { save_state(state); }

}  // namespace

void open_run_log() {
  core::open_log();
  core::install_crash_hook();
  core::write_log("INFO", "Trovik " TROVIK_VERSION " started");
  core::report_previous_crash();
}

AppState build_app_state(core::WorkHandle* warm_up) {
  AppState state;
  load_saved_state(state);
  build_monitor(state);
  apply_loaded_settings(state);
  refresh_run_entry(state);
  save_once(state);
  // The warm-up, run as background work, fills system_facts, startup_items,
  // graphics_cache and health_cache.
  core::WorkHandle warming = winps::start_warm_scripts(warm_targets(state));
  if (warm_up) *warm_up = std::move(warming);
  return state;
}

std::vector<admin::CleanupJob> admin_cleanup_jobs() {
  std::vector<admin::CleanupJob> jobs;
  for (storage::CleanupTarget& target : storage::cleanup_targets(storage::helper_env())) {
    admin::CleanupJob job{target.id, storage::is_admin_target(target), nullptr};
    job.clean = [target = std::move(target)](uint64_t now) {
      return storage::clean_target(target, now).freed;
    };
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace trovik
