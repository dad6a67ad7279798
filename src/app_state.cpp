#include "app_state.h"

#include <algorithm>

#include "core/app_handle.h"
#include "core/log.h"
#include "store/changes.h"

namespace trovik {
namespace {

Saved copy_state(const AppState& state) {
  Saved saved;
  saved.version = kStateVersion;
  {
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
  save_state_copy([&state] { return copy_state(state); });
}

void record_change(const AppState& state, ChangeKind kind, std::string title, Json undo) {
  write_log("INFO", title);
  append_change(*state.changes->lock(), unix_now(), std::string(to_text(kind)), std::move(title),
                std::move(undo));
  save_state(state);
}

void apply_settings(const AppState& state, AppHandle* app) {
  Settings s = state.settings->snapshot();
  // Values from the file are kept as read; only their effect is limited.
  sample_interval_ms.store(uint64_t{std::clamp<uint32_t>(s.interval_secs, 1, 30)} * 1000,
                           std::memory_order_relaxed);
  {
    auto store = state.history->lock();
    store->cpu_threshold = static_cast<float>(std::clamp<uint32_t>(s.alert_cpu, 50, 99));
    store->mem_threshold = static_cast<float>(std::clamp<uint32_t>(s.alert_mem, 50, 99));
    store->retention_secs =
        s.keep_days == 0 ? 86400 : uint64_t{std::min<uint32_t>(s.keep_days, 365)} * 86400;
  }
  if (!app || !app->has_main_window()) return;
  app->set_always_on_top(s.always_on_top);
  // A text of no known mode (a hand-edited file) shows the window as a window.
  switch (window_mode_from_text(s.window_mode).value_or(WindowMode::windowed)) {
    case WindowMode::maximized:
      app->set_fullscreen(false);
      app->maximize();
      break;
    case WindowMode::fullscreen: app->set_fullscreen(true); break;
    case WindowMode::windowed:
      app->set_fullscreen(false);
      app->unmaximize();
      break;
  }
}

WarmTargets warm_targets(const AppState& state) {
  return {state.system_facts, state.startup_items, state.graphics_cache, state.health_cache,
          platform::kStartupSource};
}

}  // namespace trovik
