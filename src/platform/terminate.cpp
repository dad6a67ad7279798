/*
 * Filters process ids by asking process_running about each in turn.
 */
#include "platform/terminate.h"

namespace trovik::platform {

std::vector<uint32_t> still_running(std::span<const uint32_t> pids) {
  std::vector<uint32_t> running;
  for (uint32_t pid : pids) {
    // A process may still end after this check.
    if (process_running(pid)) running.push_back(pid);
  }
  return running;
}

}  // namespace trovik::platform
