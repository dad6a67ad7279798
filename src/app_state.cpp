/*
 * Ties the parts of the app state to the store, the log and the window. A save copies the parts
 * into one record for the store; a recorded change is logged, appended and then saved; applied
 * settings go out to the sampling interval, the history's limits and, if there is one, the main
 * window.
 */
#include "app_state.h"

#include <algorithm>

#include "core/app_handle.h"
#include "core/log.h"
#include "store/changes.h"

namespace trovik {
namespace {

store::Saved copy_state(const AppState& state) {
  store::Saved saved;
  saved.version = store::kStateVersion;
  {
    // Held for this block only, so the history is free again while the other parts are copied. The
    // parts may therefore come from slightly different moments.
    auto history = state.history->lock();
    saved.minutes.assign(history->minutes.begin(), history->minutes.end());
    saved.episodes = history->episodes;
  }
  saved.settings = state.settings->snapshot();
  saved.changes = state.changes->snapshot();
  saved.notes = state.notes->snapshot();
  return saved;
}

}  // namespace

void save_state(const AppState& state) {
  store::save_state_copy([&state] { return copy_state(state); });
}

void record_change(const AppState& state, store::ChangeKind kind, std::string title, Json undo) {
  core::write_log("INFO", title);
  // The lock is a temporary that ends with this statement, before save_state reads the same list.
  // The title is moved here, so it had to be logged first.
  store::append_change(*state.changes->lock(), core::unix_now(), std::string(store::to_text(kind)),
                       std::move(title), std::move(undo));
  save_state(state);
}

void apply_settings(const AppState& state, core::AppHandle* app) {
  store::Settings s = state.settings->snapshot();
  // Values from the file are kept as read; only their effect is limited.
  store::sample_interval_ms.store(uint64_t{std::clamp<uint32_t>(s.interval_secs, 1, 30)} * 1000,
                                  std::memory_order_relaxed);
  {
    auto store = state.history->lock();
    store->cpu_threshold = static_cast<float>(std::clamp<uint32_t>(s.alert_cpu, 50, 99));
    store->mem_threshold = static_cast<float>(std::clamp<uint32_t>(s.alert_mem, 50, 99));
    // 0 days counts as one day, 86,400 seconds; 1,000 days are cut to 365.
    store->retention_secs =
        s.keep_days == 0 ? 86400 : uint64_t{std::min<uint32_t>(s.keep_days, 365)} * 86400;
  }
  // The limits above apply even without a window.
  if (!app || !app->has_main_window()) return;
  app->set_always_on_top(s.always_on_top);
  app->set_theme(s.theme);
  // A text of no known mode (a hand-edited file) shows the window as a window.
  switch (store::window_mode_from_text(s.window_mode).value_or(store::WindowMode::windowed)) {
    case store::WindowMode::maximized:
      app->set_fullscreen(false);
      app->maximize();
      break;
    case store::WindowMode::fullscreen: app->set_fullscreen(true); break;
    case store::WindowMode::windowed:
      app->set_fullscreen(false);
      app->unmaximize();
      break;
  }
}

winps::WarmTargets warm_targets(const AppState& state) {
  return {state.system_facts, state.startup_items, state.graphics_cache, state.health_cache,
          platform::kStartupSource};
}

}  // namespace trovik
