// Linux answers the disk counters from /proc/diskstats (physical disks only:
// those with a device under /sys/block) and processor performance from
// cpufreq. Values follow the counters' meaning: seconds per transfer, percent
// idle time, current speed in percent of the nominal one.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/clock.h"
#include "platform/counters.h"
#include "platform/linux/fd.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/proc_text.h"

namespace trovik::platform {

namespace {

using linux_files::next_number;
using linux_files::read_small_file;

// The two disk sources are worked out from one shared reading of the disk totals; the processor
// source has a reading of its own.
enum class Source { disk_latency, disk_idle, cpu_performance };

struct NamedSource {
  std::string_view path;  // lower case
  Source source;
};

// Paths here must stay lower case: add() lowers the path it is given and then compares for
// equality, so an entry with a capital letter would never match.
constexpr NamedSource kSources[] = {
    {"\\physicaldisk(_total)\\avg. disk sec/transfer", Source::disk_latency},
    {"\\physicaldisk(_total)\\% idle time", Source::disk_idle},
    {"\\processor information(_total)\\% processor performance", Source::cpu_performance},
};

// Running sums over the physical disks, with the monotonic time of the reading. One reading says
// nothing by itself; value() works from the difference between two.
struct DiskTotals {
  uint64_t transfers = 0;
  uint64_t transfer_ms = 0;
  uint64_t busy_ms = 0;
  uint64_t disks = 0;
  uint64_t at_ms = 0;
};

// Partitions such as sda1 have no folder directly under /sys/block, and loop devices have no
// "device" entry, so neither is added on top of the real disks.
bool is_physical_disk(std::string_view name) {
  std::string path = "/sys/block/" + std::string(name) + "/device";
  return ::access(path.c_str(), F_OK) == 0;
}

// Which of the listed disks are physical. The answers hold while the same
// names are listed; a changed list is asked about afresh.
std::vector<bool> physical_disks(const std::vector<linux_files::DiskStat>& disks) {
  static std::mutex mutex;
  static std::vector<std::string> names;
  static std::vector<bool> physical;
  std::lock_guard lock(mutex);
  // With both end iterators given, lists of different length compare unequal, so an added or
  // removed disk also counts as a change.
  const bool same = std::equal(names.begin(), names.end(), disks.begin(), disks.end(),
                               [](const std::string& n, const auto& d) { return n == d.name; });
  if (!same) {
    names.clear();
    physical.clear();
    for (const auto& disk : disks) {
      names.push_back(disk.name);
      physical.push_back(is_physical_disk(disk.name));
    }
  }
  // The copy is made while the lock is still held; a reference would let another thread rewrite
  // the list under the caller.
  return physical;
}

std::optional<DiskTotals> read_disk_totals() {
  static auto* diskstats = new linux_files::KeptFile("/proc/diskstats");  // never destroyed
  auto text = diskstats->read();
  if (!text) return std::nullopt;
  DiskTotals t;
  const auto disks = linux_files::parse_diskstats(*text);
  const std::vector<bool> physical = physical_disks(disks);
  for (size_t i = 0; i < disks.size(); ++i) {
    const auto& disk = disks[i];
    if (!physical[i]) continue;
    t.transfers += disk.reads + disk.writes;
    t.transfer_ms += disk.read_ms + disk.write_ms;
    t.busy_ms += disk.io_ms;
    t.disks += 1;
  }
  // Without a physical disk there is no reading at all, which makes add() refuse the disk
  // counters.
  if (t.disks == 0) return std::nullopt;
  t.at_ms = monotonic_millis();
  return t;
}

std::optional<uint64_t> read_khz(const std::string& path) {
  auto text = read_small_file(path.c_str());
  if (!text) return std::nullopt;
  std::string_view v = *text;
  return next_number(v);
}

// Average current speed of the processors in percent of their nominal speed
// (the base frequency where the driver tells it, else the highest one).
std::optional<double> read_cpu_performance() {
  posix::UniqueDir dir(::opendir("/sys/devices/system/cpu"));
  if (!dir) return std::nullopt;
  double sum = 0;
  int n = 0;
  while (dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    // Takes "cpu0" or "cpu12" but passes over "cpufreq" and "cpuidle"; the length test has to come
    // before name[3] is looked at.
    if (!name.starts_with("cpu") || name.size() < 4 || name[3] < '0' || name[3] > '9') continue;
    std::string base = "/sys/devices/system/cpu/" + std::string(name) + "/cpufreq/";
    auto cur = read_khz(base + "scaling_cur_freq");
    auto nominal = read_khz(base + "base_frequency");
    if (!nominal) nominal = read_khz(base + "cpuinfo_max_freq");
    // A processor without usable figures is left out of the average instead of pulling it down as
    // 0.
    if (!cur || !nominal || *nominal == 0) continue;
    // May exceed 100: 4200000 kHz against a base of 3500000 gives 120.
    sum += static_cast<double>(*cur) / static_cast<double>(*nominal) * 100.0;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

// Stops at 0 where unsigned subtraction would wrap to a huge number, as when a disk goes away
// between two readings and the sums drop.
uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

struct CounterQuery::Impl {
  std::vector<Source> counters;  // counter k is counters[k - 1]
  std::optional<DiskTotals> previous;
  std::optional<DiskTotals> current;
  std::optional<double> performance;

  bool wants(Source s) const {
    for (Source c : counters) {
      if (c == s) return true;
    }
    return false;
  }

  std::optional<double> value(Source s) const {
    if (s == Source::cpu_performance) return performance;
    if (!previous || !current) return std::nullopt;
    if (s == Source::disk_latency) {
      // For example, 200 transfers that took 500 ms together give 2.5 ms each, returned as 0.0025
      // seconds. An interval without transfers counts as 0, not as a missing value.
      uint64_t transfers = minus(current->transfers, previous->transfers);
      if (transfers == 0) return 0.0;
      return static_cast<double>(minus(current->transfer_ms, previous->transfer_ms)) /
             static_cast<double>(transfers) / 1000.0;
    }
    // Busy time is summed over the disks, so the elapsed time is multiplied by their number: 500
    // ms busy in 1000 ms on two disks is 25 percent of 2000, hence 75 percent idle.
    uint64_t span = minus(current->at_ms, previous->at_ms) * current->disks;
    if (span == 0) return std::nullopt;
    double busy = static_cast<double>(minus(current->busy_ms, previous->busy_ms)) /
                  static_cast<double>(span) * 100.0;
    return 100.0 - busy;
  }
};

CounterQuery::CounterQuery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CounterQuery::CounterQuery(CounterQuery&& other) noexcept = default;
CounterQuery& CounterQuery::operator=(CounterQuery&& other) noexcept = default;
CounterQuery::~CounterQuery() = default;

std::optional<CounterQuery> CounterQuery::open() { return CounterQuery(std::make_unique<Impl>()); }

// Returns a handle counted from 1; 0 means an unknown path or a source that gives no reading now.
// The trial reading is thrown away, so it does not serve as the first sample.
CounterQuery::Counter CounterQuery::add(std::string_view english_path) {
  const std::string path = lower_ascii(english_path);
  for (const auto& s : kSources) {
    if (s.path != path) continue;
    bool available = s.source == Source::cpu_performance ? read_cpu_performance().has_value()
                                                         : read_disk_totals().has_value();
    if (!available) return 0;
    impl_->counters.push_back(s.source);
    return impl_->counters.size();
  }
  return 0;
}

// Disk values need two successful calls in a row, so one failed reading leaves them empty after
// this call and the next. The result tells only of the disk reading; a missing processor speed
// shows up in read_value().
bool CounterQuery::collect() {
  bool ok = true;
  if (impl_->wants(Source::disk_latency) || impl_->wants(Source::disk_idle)) {
    auto totals = read_disk_totals();
    ok = totals.has_value();
    // The old reading must be moved aside before the new one replaces it, or both would be the
    // same and every difference 0.
    impl_->previous = impl_->current;
    impl_->current = totals;
  }
  if (impl_->wants(Source::cpu_performance)) impl_->performance = read_cpu_performance();
  return ok;
}

std::vector<CounterItem> CounterQuery::read_array(Counter) { return {}; }

std::optional<double> CounterQuery::read_value(Counter counter) {
  // Turns away the 0 of a failed add() too, which would otherwise index before the first element.
  if (counter == 0 || counter > impl_->counters.size()) return std::nullopt;
  auto v = impl_->value(impl_->counters[counter - 1]);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace trovik::platform
