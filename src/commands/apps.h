// Bodies of the app commands: the app list and ending apps and processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "logic/app_group.h"
#include "platform/terminate.h"

namespace trovik {
struct AppState;
}  // namespace trovik

namespace trovik::logic {
struct MonitorState;
struct SystemInfo;
}  // namespace trovik::logic

namespace trovik::commands {

// What the app list needs, copied under the monitor lock: the text is written
// after the lock is released, so sampling never waits for it.
struct AppList {
  std::vector<logic::AppGroup> groups;
  std::vector<float> series;  // per group, series_length loads, oldest first
  size_t series_length = 0;
  uint64_t mem_total = 0;
  uint64_t ncpu = 0;
};

// The caller holds the monitor lock.
AppList copy_app_list(const logic::MonitorState& monitor);
std::string app_list_text(const AppList& list);

// Every app group of the last pass with the processor series of its last 40
// snapshots, the memory total and the processor count, as compact text (the
// answer runs to hundreds of kilobytes and is asked for every few seconds).
std::string apps_text(const AppState& state);
// The answer as the command gives it: the text, written already.
Json apps_answer(const AppState& state);
// The same as a value, for callers that look into it.
Json apps(const AppState& state);

// The process as the table lists it, when it may be ended: nothing for ids
// below 5, this program's own process and a process the table does not hold.
std::optional<platform::ListedProcess> endable_process(const logic::SystemInfo& table,
                                                       uint32_t pid);

// Ends the listed process through one handle checked against its start time:
// false when its id now belongs to another process (the id was reused), it is
// gone, or it may not be ended.
bool end_listed_process(const platform::ListedProcess& listed);

// {"ok": whether the process was ended}.
Json end_process(const AppState& state, uint32_t pid);

// Ends every process of the app group with that key, last first, records the
// change and answers {"killed", "remaining", "total"}.
Result<Json> end_group(const AppState& state, const std::string& key);

// Hands the ids that the process table lists to the elevated helper after
// refusing ids below 5, this program's own and those of Windows' own apps
// (with none listed, no helper and no prompt): {"ok", "remaining"} of every
// given id, with "error" when the helper did not run.
Result<Json> end_pids_admin(const AppState& state, const std::vector<uint32_t>& pids);

}  // namespace trovik::commands
