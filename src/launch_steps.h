// The start-up steps that a start of the program and the trovik-call harness
// share: the log, then the shared state over the data folder.
#pragma once

#include "admin/admin.h"
#include "app_state.h"
#include "core/runtime.h"

namespace trovik {

// Opens the log, installs the crash handler, writes the "started" line and
// reports a crash file left by the previous run.
void open_run_log();

// Builds the shared state as a start does once the log is open: reads the
// state file, builds the monitor state and the other members, applies the
// settings, refreshes the Run entry, saves the state file once and starts the
// script warm-up thread.
// The warm-up's handle is handed back for a caller that must wait for the
// caches (trovik-call --warm); the program itself never waits for it.
AppState build_app_state(core::WorkHandle* warm_up = nullptr);

// The cleanup targets of the elevated helper's cleanup mode: the whole table
// (no protected-path filter), its Windows folders taken from the system
// rather than from the environment the user handed the helper.
std::vector<admin::CleanupJob> admin_cleanup_jobs();

}  // namespace trovik
