// Bodies of the installed-apps commands: the desktop apps of the registry's
// Uninstall keys, and starting an app's own uninstaller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::commands {

inline constexpr std::string_view kUnknownApp = "Unknown app.";

// The "apps" script's list as it printed it, or the runner's failure.
Result<Json> installed_apps();

// Whether the id names a key under an Uninstall folder of HKLM or HKCU
// (compared in lower case), with no "." or ".." step and no NUL.
bool is_uninstall_key(std::string_view id);

// Runs the "uninstall" script for the key (handed over unchanged) and answers
// its record; records the change when it says ok. An id that is not an
// Uninstall key fails with kUnknownApp and starts nothing.
Result<Json> uninstall_app(const AppState& state, const std::string& id,
                           const std::optional<std::string>& name);

}  // namespace trovik::commands
