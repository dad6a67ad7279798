// Bodies of the startup commands: what starts with Windows, and turning
// sign-in items on and off through their StartupApproved values; on Linux
// the desktop's autostart entries in their place.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/autostart.h"
#include "store/app_registry.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::commands {

// One of the three startup scripts ("startup", "services", "tasks"), run
// with no extra environment.
Result<Json> scan_startup_script(std::string_view name);

// Reads the sign-in items, keeps them in the cache and answers {"items",
// "services", "tasks"}, items of running apps with their runningMem and
// runningCpu. From the scripts: the three run at once. From the autostart
// folders: services and tasks are null (the desktop keeps neither there).
Result<Json> startup(const AppState& state,
                     platform::StartupSource source = platform::kStartupSource);

// Writes the item's 12-byte StartupApproved value under HKLM (machine) or
// HKCU.
[[nodiscard]] store::RegStatus set_startup_approved(bool machine, std::string_view sub,
                                                    std::string_view name, bool enable);

// set_startup: switches an item directly; {"ok": true}, or {"error", "ok":
// false} with "needs_admin" when Windows denied access. An autostart item
// (root "XDG:", sub "autostart") is switched for this user alone, which
// never needs an administrator; switched on, it loses the Hidden key that
// its switch off (the item's newest change in the log) added.
Result<Json> toggle_startup(const AppState& state, const std::string& root, const std::string& sub,
                            const std::string& name, bool enable);

// The same switch for an undo, which goes through the elevated helper at
// once when Windows denies access. `drop_hidden`: an autostart entry switched
// on loses its Hidden key rather than getting Hidden=false (it had none
// before it was switched off). An autostart entry that is no longer a plain
// file is refused and left alone.
Result<Json> toggle_startup_or_elevate(const AppState& state, const std::string& root,
                                       const std::string& sub, const std::string& name, bool enable,
                                       bool drop_hidden = false);

// set_startup_admin: the same switch through the elevated helper.
Result<Json> toggle_startup_admin(const AppState& state, const std::string& root,
                                  const std::string& sub, const std::string& name, bool enable);

// After a switch took effect: corrects every cached item with that location
// and records the change with the undo that switches it back
// ("drop_hidden": true when the switch added a Hidden key, which the undo
// takes away).
void record_startup_change(const AppState& state, const std::string& root, const std::string& sub,
                           const std::string& name, bool enable, bool added_hidden = false);

}  // namespace trovik::commands
