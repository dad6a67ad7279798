// Scheduling priority of other processes (game boost lowers busy apps).
// Behind an interface so that tests record instead of acting.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace trovik::platform {

// Windows priority classes with their system values. Linux maps them to nice
// values (idle 19, below normal 10, normal 0, above normal -5, high -10,
// realtime -20).
enum class PriorityClass : uint32_t {
  idle = 0x40,
  below_normal = 0x4000,
  normal = 0x20,
  above_normal = 0x8000,
  high = 0x80,
  realtime = 0x100,
};

class PriorityControl {
 public:
  virtual ~PriorityControl() = default;
  // The start time of the running process with this id, the same figure as
  // ProcessEntry::start_time: a remembered process is still the same one only
  // while it matches. Nothing when no such process runs.
  virtual std::optional<uint64_t> start_time(uint32_t pid) = 0;
  virtual std::optional<PriorityClass> get_priority(uint32_t pid) = 0;
  // Whether the process could be opened and changed.
  virtual bool set_priority(uint32_t pid, PriorityClass priority) = 0;
  // Whether this program may later put the process back to `priority` once
  // lowered: raising a priority can need a right that lowering does not.
  virtual bool can_restore(uint32_t pid, PriorityClass priority) = 0;
  // Whether this program may lower an ordinary app at all, knowing it can put
  // it back (Linux: root, CAP_SYS_NICE or a nice limit that allows it).
  virtual bool can_lower_apps() { return true; }
};

// The real one.
PriorityControl& system_priority_control();

// A fake for tests: a scripted table of processes; every change is recorded
// and applied to the table.
class RecordingPriorityControl : public PriorityControl {
 public:
  struct Process {
    uint64_t start_time = 0;
    PriorityClass priority = PriorityClass::normal;
    bool locked = false;  // changes are refused, as for a protected process
    // Lowering it works but raising it again is refused, as for a program
    // on Linux without the right to raise priorities.
    bool one_way = false;
  };

  std::map<uint32_t, Process> processes;
  bool lowers_apps = true;                                // what can_lower_apps answers
  std::vector<std::pair<uint32_t, PriorityClass>> calls;  // every set_priority, in order

  std::optional<uint64_t> start_time(uint32_t pid) override {
    auto it = processes.find(pid);
    if (it == processes.end()) return std::nullopt;
    return it->second.start_time;
  }

  std::optional<PriorityClass> get_priority(uint32_t pid) override {
    auto it = processes.find(pid);
    if (it == processes.end()) return std::nullopt;
    return it->second.priority;
  }

  bool set_priority(uint32_t pid, PriorityClass priority) override {
    calls.emplace_back(pid, priority);
    auto it = processes.find(pid);
    if (it == processes.end() || it->second.locked) return false;
    if (it->second.one_way && rank(priority) > rank(it->second.priority)) return false;
    it->second.priority = priority;
    return true;
  }

  bool can_restore(uint32_t pid, PriorityClass) override {
    auto it = processes.find(pid);
    return it != processes.end() && !it->second.one_way;
  }

  bool can_lower_apps() override { return lowers_apps; }

 private:
  static int rank(PriorityClass priority) {
    constexpr PriorityClass kOrder[] = {PriorityClass::idle,   PriorityClass::below_normal,
                                        PriorityClass::normal, PriorityClass::above_normal,
                                        PriorityClass::high,   PriorityClass::realtime};
    for (int i = 0; i < 6; ++i) {
      if (kOrder[i] == priority) return i;
    }
    return 0;
  }
};

}  // namespace trovik::platform
