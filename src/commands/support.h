// The support report: a short plain text about the program, the PC, the
// settings that shape its behaviour and the end of the log.
#pragma once

#include "app_state.h"
#include "base/json.h"

namespace trovik::commands {

// {"text": the report}. Starts no script and never fails.
Json support_info(const AppState& state);

}  // namespace trovik::commands
