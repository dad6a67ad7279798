// Priority classes with OpenProcess and SetPriorityClass.
#include <windows.h>

#include "platform/priority.h"
#include "platform/windows/handle.h"

namespace trovik::platform {

namespace {

// The enumerators carry the Windows class values themselves, as the casts in get_priority and
// set_priority rely on. A class left out of this list would be reported as unknown.
constexpr PriorityClass kClasses[] = {
    PriorityClass::idle,         PriorityClass::below_normal, PriorityClass::normal,
    PriorityClass::above_normal, PriorityClass::high,         PriorityClass::realtime,
};

class WindowsPriority : public PriorityControl {
 public:
  std::optional<uint64_t> start_time(uint32_t pid) override {
    win::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    // An ended process can still be opened while someone holds a handle to it. The zero wait times
    // out only while it runs, and needs the SYNCHRONIZE right.
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    // Counts 100-nanosecond steps since 1601. Pid and start time together tell a process from a
    // later one given the same pid.
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }

  std::optional<PriorityClass> get_priority(uint32_t pid) override {
    win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    DWORD value = GetPriorityClass(process.get());
    for (PriorityClass c : kClasses) {
      if (static_cast<DWORD>(c) == value) return c;
    }
    // A failed GetPriorityClass gives 0, which is no Windows class, and ends here too.
    return std::nullopt;
  }

  bool set_priority(uint32_t pid, PriorityClass priority) override {
    win::UniqueHandle process(OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid));
    return process && SetPriorityClass(process.get(), static_cast<DWORD>(priority));
  }

  // A process that may be lowered may be set back to the class it had.
  bool can_restore(uint32_t, PriorityClass) override { return true; }
};

}  // namespace

PriorityControl& system_priority_control() {
  static auto* control = new WindowsPriority();  // never destroyed: game boost may run at exit
  return *control;
}

}  // namespace trovik::platform
