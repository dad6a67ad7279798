// Priority classes as nice values.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/proc_files.h"
#include "platform/linux/proc_text.h"
#include "platform/priority.h"

namespace trovik::platform {

namespace {

struct NiceOf {
  PriorityClass priority;
  int nice;
};

// From the lowest priority to the highest.
constexpr NiceOf kNice[] = {
    {PriorityClass::idle, 19},  {PriorityClass::below_normal, 10},
    {PriorityClass::normal, 0}, {PriorityClass::above_normal, -5},
    {PriorityClass::high, -10}, {PriorityClass::realtime, -20},
};

int nice_of(PriorityClass priority) {
  for (const auto& n : kNice) {
    if (n.priority == priority) return n.nice;
  }
  return 0;
}

// Whether the effective capabilities hold the right to raise any priority.
bool has_nice_capability() {
  constexpr unsigned kCapSysNice = 23;
  auto status = linux_files::read_small_file("/proc/self/status");
  if (!status) return false;
  const auto caps = linux_files::keyed_number(*status, "CapEff", 16);
  return caps && ((*caps >> kCapSysNice) & 1u);
}

class LinuxPriority : public PriorityControl {
 public:
  std::optional<uint64_t> start_time(uint32_t pid) override {
    const auto stat = linux_files::read_proc_stat(pid);
    if (!stat) return std::nullopt;
    return stat->start_ticks;
  }

  // Id 0 would mean the calling process to the system calls.
  std::optional<PriorityClass> get_priority(uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    if (nice == -1 && errno != 0) return std::nullopt;
    // The class whose nice value is nearest, ties to the lower priority.
    const NiceOf* best = &kNice[0];
    for (const auto& n : kNice) {
      if (std::abs(n.nice - nice) < std::abs(best->nice - nice)) best = &n;
    }
    return best->priority;
  }

  bool set_priority(uint32_t pid, PriorityClass priority) override {
    if (pid == 0) return false;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice_of(priority)) == 0;
  }

  // Without the capability a nice value may only go down to 20 minus the
  // nice limit (0 by default: no priority may ever be raised again).
  bool can_restore(uint32_t, PriorityClass priority) override {
    if (has_nice_capability()) return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    return nice_of(priority) >= 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
  }

  bool can_lower_apps() override { return can_restore(0, PriorityClass::normal); }
};

}  // namespace

PriorityControl& system_priority_control() {
  static auto* control = new LinuxPriority();  // never destroyed: game boost may run at exit
  return *control;
}

}  // namespace trovik::platform
