// AppState: the state shared by the main thread, the monitor thread and every
// command. Each member is a value behind its own lock; a clone copies the
// pointers. Take one member's lock at a time (the overview alone takes the
// health cache inside the monitor lock).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/shared.h"
#include "boost/boost.h"
#include "history/history.h"
#include "logic/monitor.h"
#include "store/settings.h"
#include "store/state.h"
#include "updates/updates.h"

namespace trovik {

// A script result kept with the time it was fetched (0 = never).
struct CachedValue {
  uint64_t fetched_at = 0;
  Json value;
};

struct AppState {
  SharedPtr<MonitorState> monitor = make_shared_member<MonitorState>();
  SharedPtr<Json> system_facts = make_shared_member<Json>();
  SharedPtr<Json> startup_items = make_shared_member<Json>();
  SharedPtr<HistoryStore> history = make_shared_member<HistoryStore>();
  SharedPtr<Settings> settings = make_shared_member<Settings>();
  SharedPtr<BoostState> boost = make_shared_member<BoostState>();
  SharedPtr<CachedValue> graphics_cache = make_shared_member<CachedValue>();
  SharedPtr<std::vector<Change>> changes = make_shared_member<std::vector<Change>>();
  SharedPtr<Notes> notes = make_shared_member<Notes>();
  SharedPtr<std::optional<UpdateInfo>> available_update =
      make_shared_member<std::optional<UpdateInfo>>();
  SharedPtr<CachedValue> health_cache = make_shared_member<CachedValue>();
};

}  // namespace trovik
