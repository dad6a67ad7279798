// Ending a process by its id, as the elevated kill helper does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace trovik::platform {

// Opens the process with terminate access only (no inheritance) and ends it
// with the exit code; Linux sends SIGKILL (the code cannot be chosen there).
// Whether the process was told to end.
bool kill_by_pid(uint32_t pid, uint32_t exit_code);

// A process as a list showed it: its id and its start time
// (ProcessEntry::start_time), which tells it from a later process that was
// given the same id.
struct ListedProcess {
  uint32_t pid = 0;
  uint64_t start_time = 0;
};

// Ends the process only while it is still the listed one: one handle is
// opened (Windows: terminate and limited-query access; Linux: a pidfd), its
// start time compared with the listed one, and that same handle ended with
// the exit code (Linux: SIGKILL). Whether it was told to end; false for
// another process under the id, a process gone, or one it may not end.
bool end_listed(const ListedProcess& listed, uint32_t exit_code);

// Keeps the ids of the listed processes from being given to new processes
// while it lives, so that ending them by id later still reaches them (or
// nothing): Windows reuses an id only once every handle to its process is
// closed. Only processes that still match their start time are held. Linux
// holds nothing (a process id is freed when it is reaped, handle or not).
class ProcessHold {
 public:
  explicit ProcessHold(std::span<const ListedProcess> listed);
  ~ProcessHold();
  ProcessHold(const ProcessHold&) = delete;
  ProcessHold& operator=(const ProcessHold&) = delete;
  size_t held() const;

 private:
  // The system's owners of the held processes.
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// Whether a process with that id exists and has not ended (a zombie counts as
// ended).
bool process_running(uint32_t pid);

// The listed ids that are running now, in the given order (a zombie has
// ended); duplicates are kept.
std::vector<uint32_t> still_running(std::span<const uint32_t> pids);

}  // namespace trovik::platform
