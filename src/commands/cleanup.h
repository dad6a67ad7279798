// Bodies of the cleanup commands: measuring what the cleanup targets and the
// Recycle Bin would free, and cleaning the picked ones (the administrator
// targets through the elevated helper).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/shared.h"
#include "storage/cleanup.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::logic {
struct MonitorState;
}  // namespace trovik::logic

namespace trovik::commands {

// The names of the processes of the monitor's last pass, ASCII lower case;
// the monitor's lock is held only while they are copied.
std::set<std::string> running_app_names(const SharedPtr<logic::MonitorState>& monitor);

// Whether the target's program is among the running names. Linux process
// names carry no ".exe", so the name without it counts too.
bool target_busy(const storage::CleanupTarget& target, const std::set<std::string>& names);

// {"busy": ids of kept rows whose program runs, "items": the measured
// targets and the bin's row}.
Json cleanup_scan_answer(const std::vector<storage::CleanupTarget>& items,
                         const std::set<std::string>& names);

// The elevated cleanup of these ids through the helper: its exit code or its
// failure, failures other than cancelled ones logged.
Result<uint32_t> elevated_cleanup(const std::vector<std::string>& ids);

Json cleanup_scan(const AppState& state);

// Cleans the picked targets, records the "cleanup" change when anything was
// freed: {"admin", "busy", "errors", "files", "freed", "skipped"}.
Json cleanup_run(const AppState& state, const std::vector<std::string>& ids);

}  // namespace trovik::commands
