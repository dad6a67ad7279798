// The update commands. Their network work runs on the pool for blocking work
// and the command task resumes on an async worker, so no worker waits for
// the network. Each answers once through `done`; install_update only when
// it fails (on success the program restarts or ends).
#pragma once

#include <functional>
#include <optional>

#include "app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "core/app_handle.h"
#include "updates/release.h"
#include "updates/updater.h"

namespace trovik::commands {

using Answer = std::function<void(Result<Json>)>;

// What the page's update note and the Settings view read.
Json update_status(const AppState& state, const updates::UpdaterSettings& config);

// The UpdateInfo of an offered release.
updates::UpdateInfo update_info(const updates::Release& release);

// check_for_update for the daily check of the monitor loop.
Result<std::optional<updates::UpdateInfo>> check_for_update_info(
    const updates::UpdaterSettings& config);

// Stamps the check time first (configured or not), checks, keeps what was
// found (a failed check keeps the earlier find) and answers update_status.
void check_update(const AppState& state, const updates::UpdaterSettings& config, Answer done);

// Checks again; when a newer release is offered: logs it, restores game
// boost, saves the state file, downloads, verifies and starts the package,
// then restarts the program (or ends it, when the package is the installer).
void install_update(const AppState& state, core::AppHandle& app,
                    const updates::UpdaterSettings& config, Answer done);

}  // namespace trovik::commands
