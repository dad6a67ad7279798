// AppState: the state shared by the main thread, the monitor thread and every
// command, and the steps that act on the whole of it. Each member is a value
// behind its own lock; a clone copies the pointers. Take one member's lock at
// a time (the overview alone takes the health cache inside the monitor lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/shared.h"
#include "boost/boost.h"
#include "history/history.h"
#include "logic/monitor.h"
#include "store/changes.h"
#include "store/settings.h"
#include "store/state.h"
#include "updates/updates.h"
#include "winps/winps.h"

namespace trovik::core {
class AppHandle;
}  // namespace trovik::core

namespace trovik {

struct AppState {
  SharedPtr<logic::MonitorState> monitor = make_shared_member<logic::MonitorState>();
  SharedPtr<Json> system_facts = make_shared_member<Json>();
  SharedPtr<Json> startup_items = make_shared_member<Json>();
  SharedPtr<history::HistoryStore> history = make_shared_member<history::HistoryStore>();
  SharedPtr<store::Settings> settings = make_shared_member<store::Settings>();
  SharedPtr<boost::BoostState> boost = make_shared_member<boost::BoostState>();
  SharedPtr<CachedValue> graphics_cache = make_shared_member<CachedValue>();
  SharedPtr<std::vector<store::Change>> changes = make_shared_member<std::vector<store::Change>>();
  SharedPtr<store::Notes> notes = make_shared_member<store::Notes>();
  SharedPtr<std::optional<updates::UpdateInfo>> available_update =
      make_shared_member<std::optional<updates::UpdateInfo>>();
  SharedPtr<CachedValue> health_cache = make_shared_member<CachedValue>();
  // Held through a whole undo, so two undos of one change never both replay.
  SharedPtr<std::monostate> undo_turn = make_shared_member<std::monostate>();
};

// Writes the state file whole from the history, settings, change log and
// notes (see save_state_copy). The caller holds none of those locks.
void save_state(const AppState& state);

// Logs the title, appends the change to the log (see append_change) and saves
// the state. The caller holds no lock of the state.
void record_change(const AppState& state, store::ChangeKind kind, std::string title, Json undo);

// Pushes the settings into the running program: the sampling period, the
// history store's thresholds and retention, and, when a window is at hand,
// the main window's always-on-top state and mode. Takes one lock at a time.
void apply_settings(const AppState& state, core::AppHandle* app);

// The members the script warm-up fills.
winps::WarmTargets warm_targets(const AppState& state);

}  // namespace trovik
