// The change log: what the program changed on the PC, newest last.
#pragma once

#include <string>

#include "base/json.h"
#include "store/state.h"

namespace trovik {

struct AppState;

inline constexpr size_t kMaxChanges = 200;

// Logs the title, appends a change with the next id (above every id in the
// log and above the clock in milliseconds), keeps the newest 200 and saves the
// state. The caller holds no lock of the state.
void record_change(const AppState& state, std::string kind, std::string title, Json undo);

// One entry with its six keys.
Json change_to_value(const Change& change);

}  // namespace trovik
