#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/fd.h"
#include "platform/linux/proc_text.h"
#include "platform/priority.h"
#include "platform/terminate.h"

namespace trovik::platform {

bool kill_by_pid(uint32_t pid, uint32_t) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool end_listed(const ListedProcess& listed, uint32_t) {
  if (listed.pid == 0) return false;
  // Through syscall: the C library's wrappers are not declared for C++ here.
  posix::UniqueFd fd(
      static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(listed.pid), 0)));
  if (!fd) return false;
  // The pidfd names the process that had the id when it was opened; the id
  // still showing the listed start time means that process is the listed one.
  auto started = system_priority_control().start_time(listed.pid);
  bool ended = started && *started == listed.start_time &&
               ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0) == 0;
  return ended;
}

// Linux holds nothing: an id is freed when its process is reaped.
struct ProcessHold::Handles {};

ProcessHold::ProcessHold(std::span<const ListedProcess>) {}
ProcessHold::~ProcessHold() = default;
size_t ProcessHold::held() const { return 0; }

bool process_running(uint32_t pid) {
  if (pid == 0) return false;
  const auto stat = linux_files::read_proc_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

}  // namespace trovik::platform
