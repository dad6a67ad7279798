// Bodies of the app commands: the app list and ending apps and processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace trovik {

struct AppState;
struct SystemInfo;

// Every app group of the last pass with the processor series of its last 40
// snapshots, the memory total and the processor count.
Json apps(const AppState& state);

// Ends one process with the system's tool; false for ids below 5, this
// program's own process, a process the table does not hold, and one whose id
// now belongs to another process than the table's (the id was reused).
bool end_listed_process(const SystemInfo& table, uint32_t pid);

// {"ok": whether the process was ended}.
Json end_process(const AppState& state, uint32_t pid);

// Ends every process of the app group with that key, last first, records the
// change and answers {"killed", "remaining", "total"}.
Result<Json> end_group(const AppState& state, const std::string& key);

// Hands the ids to the elevated helper after refusing ids below 5, this
// program's own and those of Windows' own apps: {"ok", "remaining"}, with
// "error" when the helper did not run.
Result<Json> end_pids_admin(const AppState& state, const std::vector<uint32_t>& pids);

}  // namespace trovik
