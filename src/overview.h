// The `overview` command over the shared state: the inputs read first, then
// the reading made under the monitor lock (diag/overview.h builds both).
#pragma once

#include "app_state.h"
#include "base/json.h"
#include "diag/overview.h"

namespace trovik {

// Locks the system facts, the startup items and the graphics cache, one at a
// time.
diag::OverviewInputs gather_overview_inputs(const AppState& state);

// The `overview` command: inputs, then the monitor lock for the reading, then
// the answer. Never fails.
Json build_overview(const AppState& state);

}  // namespace trovik
