// Priority classes as nice values.
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/proc_files.h"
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

class LinuxPriority : public PriorityControl {
 public:
  std::optional<uint64_t> start_time(uint32_t pid) override {
    auto stat = linux_files::read_small_file(("/proc/" + std::to_string(pid) + "/stat").c_str());
    if (!stat) return std::nullopt;
    // Field 22, counted after the name, which ends at the last ")".
    size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    for (int field = 3; field < 22; ++field) {
      size_t blank = rest.find(' ', 1);
      if (blank == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(blank);
    }
    return linux_files::next_number(rest);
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
    for (const auto& n : kNice) {
      if (n.priority == priority) {
        return ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), n.nice) == 0;
      }
    }
    return false;
  }
};

}  // namespace

PriorityControl& system_priority_control() {
  static auto* control = new LinuxPriority();  // never destroyed: game boost may run at exit
  return *control;
}

}  // namespace trovik::platform
