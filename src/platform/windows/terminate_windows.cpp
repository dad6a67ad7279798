#include <windows.h>

#include "platform/terminate.h"

namespace trovik::platform {

bool kill_by_pid(uint32_t pid, uint32_t exit_code) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!h) return false;
  BOOL ok = TerminateProcess(h, exit_code);
  CloseHandle(h);
  return ok != 0;
}

bool process_running(uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  // A process we may not look at still exists.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

}  // namespace trovik::platform
