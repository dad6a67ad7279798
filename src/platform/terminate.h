// Ending a process by its id, as the elevated kill helper does it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trovik::platform {

// Opens the process with terminate access only (no inheritance) and ends it
// with the exit code; Linux sends SIGKILL (the code cannot be chosen there).
// Whether the process was told to end.
bool kill_by_pid(uint32_t pid, uint32_t exit_code);

// Whether a process with that id exists and has not ended (a zombie counts as
// ended).
bool process_running(uint32_t pid);

// The listed ids that are running now, in the given order (a zombie has
// ended); duplicates are kept.
std::vector<uint32_t> still_running(std::span<const uint32_t> pids);

}  // namespace trovik::platform
