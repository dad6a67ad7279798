#include "store/settings.h"

#include <algorithm>

#include "base/shared.h"
#include "core/app_handle.h"
#include "history/history.h"

namespace trovik {

std::atomic<uint64_t> sample_interval_ms{3000};

void apply_settings(Shared<HistoryStore>& history, Shared<Settings>& settings, AppHandle* app) {
  Settings s = settings.snapshot();
  // Values from the file are kept as read; only their effect is limited.
  sample_interval_ms.store(uint64_t{std::clamp<uint32_t>(s.interval_secs, 1, 30)} * 1000,
                           std::memory_order_relaxed);
  {
    auto store = history.lock();
    store->cpu_threshold = static_cast<float>(std::clamp<uint32_t>(s.alert_cpu, 50, 99));
    store->mem_threshold = static_cast<float>(std::clamp<uint32_t>(s.alert_mem, 50, 99));
    store->retention_secs =
        s.keep_days == 0 ? 86400 : uint64_t{std::min<uint32_t>(s.keep_days, 365)} * 86400;
  }
  if (!app || !app->has_main_window()) return;
  app->set_always_on_top(s.always_on_top);
  if (s.window_mode == "maximized") {
    app->set_fullscreen(false);
    app->maximize();
  } else if (s.window_mode == "fullscreen") {
    app->set_fullscreen(true);
  } else {
    app->set_fullscreen(false);
    app->unmaximize();
  }
}

}  // namespace trovik
