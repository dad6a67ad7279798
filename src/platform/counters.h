// Performance counters: a query of counters named by their English paths,
// collected together and read as one value or as an array of instances.
// Windows reads them through PDH. Linux answers the disk and processor ones
// from /proc/diskstats and cpufreq; counters it has no source for (the
// graphics ones) cannot be added, as on a PC without them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovik::platform {

// One instance of an array counter.
struct CounterItem {
  std::string name;  // valid UTF-8
  double value = 0;
};

class CounterQuery {
 public:
  // A counter of this query; 0 is none.
  using Counter = uintptr_t;

  // Nothing when the system refuses a query.
  static std::optional<CounterQuery> open();

  CounterQuery(CounterQuery&& other) noexcept;
  CounterQuery& operator=(CounterQuery&& other) noexcept;
  CounterQuery(const CounterQuery&) = delete;
  CounterQuery& operator=(const CounterQuery&) = delete;
  ~CounterQuery();

  // Adds a counter such as "\PhysicalDisk(_Total)\% Idle Time"; 0 when the
  // system has no such counter.
  Counter add(std::string_view english_path);

  // Takes one reading of every counter. Rates and percentages need two.
  bool collect();

  // Every instance with valid data, as doubles not capped at 100; empty on any
  // failure or for counter 0.
  std::vector<CounterItem> read_array(Counter counter);

  // The value when it is valid and finite.
  std::optional<double> read_value(Counter counter);

  struct Impl;

 private:
  explicit CounterQuery(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trovik::platform
