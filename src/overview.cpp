/*
 * Copies the shared inputs, takes a reading with them under the monitor lock and turns both into
 * one JSON answer.
 */
#include "overview.h"

#include "diag/drives.h"
#include "gpu/info.h"
#include "platform/process.h"
#include "store/settings.h"

namespace trovik {

diag::OverviewInputs gather_overview_inputs(const AppState& state) {
  diag::OverviewInputs in;
  in.system_facts = state.system_facts->snapshot();
  in.startup_items = state.startup_items->snapshot();
  // Counted from the copy just taken, not from the shared items, so the count fits the list beside
  // it even if the shared items change meanwhile.
  in.startup = diag::count_startup(in.startup_items);
  in.graphics = gpu::parse_graphics_info(in.system_facts, state.graphics_cache->snapshot().value);
  in.drives = diag::list_drives(in.system_facts);
  in.interval_ms = store::sample_interval_ms.load(std::memory_order_relaxed);
  in.uptime_secs = platform::uptime_secs();
  return in;
}

Json build_overview(const AppState& state) {
  diag::OverviewInputs in = gather_overview_inputs(state);
  diag::MonitorReading reading;
  {
    auto monitor = state.monitor->lock();
    reading = diag::read_monitor(in, *monitor, *state.health_cache);
  }
  return diag::overview_answer(in, reading);
}

}  // namespace trovik
