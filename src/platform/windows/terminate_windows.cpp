#include <windows.h>

#include "platform/terminate.h"
#include "platform/windows/handle.h"

namespace trovik::platform {

bool kill_by_pid(uint32_t pid, uint32_t exit_code) {
  win::UniqueHandle h(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  return h && TerminateProcess(h.get(), exit_code) != 0;
}

namespace {

uint64_t creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A handle to the listed process with the access asked for, or null when the
// id now names another process (or none).
win::UniqueHandle open_listed(const ListedProcess& listed, DWORD access) {
  win::UniqueHandle h(OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, listed.pid));
  if (!h || creation_time(h.get()) != listed.start_time) return win::UniqueHandle();
  return h;
}

}  // namespace

bool end_listed(const ListedProcess& listed, uint32_t exit_code) {
  win::UniqueHandle h = open_listed(listed, PROCESS_TERMINATE);
  return h && TerminateProcess(h.get(), exit_code) != 0;
}

struct ProcessHold::Handles {
  std::vector<win::UniqueHandle> held;
};

ProcessHold::ProcessHold(std::span<const ListedProcess> listed)
    : handles_(std::make_unique<Handles>()) {
  for (const auto& p : listed) {
    if (auto h = open_listed(p, SYNCHRONIZE)) handles_->held.push_back(std::move(h));
  }
}

ProcessHold::~ProcessHold() = default;
size_t ProcessHold::held() const { return handles_->held.size(); }

bool process_running(uint32_t pid) {
  win::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  // A process we may not look at still exists.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace trovik::platform
