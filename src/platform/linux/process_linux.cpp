// The process table and system figures from /proc.
#include <cstdlib>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/proc_table.h"
#include "platform/linux/proc_text.h"
#include "platform/process.h"

namespace trovik::platform {

namespace {

using linux_files::read_small_file;

double uptime_exact() {
  auto text = read_small_file("/proc/uptime");
  return text ? std::strtod(text->c_str(), nullptr) : 0.0;
}

// One table for the program's life. The monitor thread may still be in a
// pass while the program exits, so the table itself stays; only its
// descriptors close at exit (the kernel closes them after a quick exit).
linux_files::ProcTable& system_table() {
  static linux_files::ProcTable* table = [] {
    auto* t = new linux_files::ProcTable();
    std::atexit([] { system_table().close(); });
    return t;
  }();
  return *table;
}

// The system files read on every sampling pass, kept open. Never destroyed,
// as the table above: the monitor thread may still read one while the
// program exits.
linux_files::KeptFile& stat_file() {
  static auto* file = new linux_files::KeptFile("/proc/stat");
  return *file;
}
linux_files::KeptFile& meminfo_file() {
  static auto* file = new linux_files::KeptFile("/proc/meminfo");
  return *file;
}
linux_files::KeptFile& net_dev_file() {
  static auto* file = new linux_files::KeptFile("/proc/net/dev");
  return *file;
}

}  // namespace

std::vector<ProcessEntry> list_processes() { return system_table().list(); }

ProcessDetails read_process_details(uint32_t pid, DetailRequest what) {
  return system_table().details(pid, what);
}

CpuTimes read_cpu_times() {
  auto text = stat_file().read();
  if (!text) return CpuTimes{};
  // The same text tells the process table how many processes started.
  if (auto forks = linux_files::parse_fork_count(*text)) system_table().note_fork_count(*forks);
  return linux_files::parse_cpu_times(*text);
}

MemoryStatus read_memory() {
  auto text = meminfo_file().read();
  return text ? linux_files::parse_meminfo(*text) : MemoryStatus{};
}

std::vector<NetworkTotals> read_networks() {
  auto text = net_dev_file().read();
  return text ? linux_files::parse_net_dev(*text) : std::vector<NetworkTotals>{};
}

std::string processor_brand() {
  auto text = read_small_file("/proc/cpuinfo");
  if (!text) return {};
  size_t pos = text->find("model name");
  if (pos == std::string::npos) return {};
  size_t colon = text->find(':', pos);
  size_t end = text->find('\n', pos);
  if (colon == std::string::npos || colon > end) return {};
  return lossy_utf8(std::string_view(*text).substr(colon + 1, end - colon - 1));
}

uint64_t uptime_secs() {
  double up = uptime_exact();
  return up > 0 ? static_cast<uint64_t>(up) : 0;
}

}  // namespace trovik::platform
