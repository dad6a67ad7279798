// Bodies of the storage commands: the storage overview, folder maps, moving
// items to the Recycle Bin, showing files and folders, and opening the
// Windows tools and settings pages that findings and views point to.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/launch.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::commands {

// The drives, the home folder and the measured places where space piles up:
// {"disks", "home", "locations"}.
Json storage(const AppState& state);

// The folder map of scan_folder with, on every entry, whether moving it to
// the Recycle Bin may be offered: "can_recycle" is false for an entry without
// a path (the folded smaller items) and for one the recycle command refuses
// as protected.
Result<Json> folder_map(const std::string& path, const std::atomic<bool>* caller_gone = nullptr);

// Moves the item to the Recycle Bin and records the change: {"ok": true},
// {"error", "ok": false} when it was not moved, or the refusal of a path
// that is not full or is protected.
Result<Json> recycle(const AppState& state, const std::string& path);

// The WSL configuration written when the user's file is missing.
inline constexpr std::string_view kDefaultWslConfig =
    "[wsl2]\r\n# Cap the WSL/Docker VM so it can't take all your RAM.\r\nmemory=4GB\r\n";

// Opens one tool of the fixed table by its id: {"ok": true}, or "Unknown
// tool", "Couldn't open {}: {}", cmd's error output or "Windows couldn't open
// {}.". "wslconfig" writes the default file when it is missing and opens it
// in Notepad.
Result<Json> open_tool(const std::string& which,
                       const platform::Launcher& launch = platform::launch);

// The answer when the program that shows a path or opens a link could not
// be started: the system's sentence for it where it has one (the failure
// then goes to the log), else the failure itself.
Result<Json> opener_not_started(const platform::ChildCommand& cmd, const Error& failure,
                                platform::OpenerUse use);

// Shows the file or folder (with select, selected in its folder), double
// quotes removed from the path; does not wait. {"ok": true} or the system's
// error text (opener_not_started).
Result<Json> open_path(const std::string& path, bool select,
                       const platform::Launcher& launch = platform::launch);

}  // namespace trovik::commands
