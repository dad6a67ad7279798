// The process table and system figures from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/linux/fd.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/proc_text.h"
#include "platform/process.h"

namespace trovik::platform {

namespace {

using linux_files::keyed_number;
using linux_files::read_link;
using linux_files::read_proc_record;
using linux_files::read_small_file;

uint64_t clock_ticks_per_sec() {
  static const uint64_t hz = [] {
    long v = sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<uint64_t>(v) : 100;
  }();
  return hz;
}

uint64_t page_size() {
  static const uint64_t size = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) : 4096;
  }();
  return size;
}

double uptime_exact() {
  auto text = read_small_file("/proc/uptime");
  return text ? std::strtod(text->c_str(), nullptr) : 0.0;
}

bool is_pid_name(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

std::string join_cmdline(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (;;) {
    size_t cut = raw.find('\0');
    if (!out.empty()) out += ' ';
    out += lossy_utf8(raw.substr(0, cut));
    if (cut == std::string_view::npos) break;
    raw.remove_prefix(cut + 1);
  }
  return out;
}

// Reads one process's stat and io files; false when it ended meanwhile.
bool read_entry(int proc_fd, uint32_t pid, double uptime, ProcessEntry& e) {
  char path[32];
  e.pid = pid;
  std::snprintf(path, sizeof path, "%u/stat", pid);
  auto text = read_proc_record(path, proc_fd);
  auto stat = text ? linux_files::parse_proc_stat(*text) : std::nullopt;
  if (!stat) return false;
  constexpr uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
  e.name = std::move(stat->name);
  e.parent = stat->parent;
  e.cpu_time_ns = (stat->user_ticks + stat->system_ticks) * (1'000'000'000 / clock_ticks_per_sec());
  e.kernel_thread = (stat->flags & kKernelThreadFlag) != 0;
  e.memory = stat->resident_pages * page_size();
  e.start_time = stat->start_ticks;
  double run =
      uptime - static_cast<double>(stat->start_ticks) / static_cast<double>(clock_ticks_per_sec());
  e.run_secs = run > 0 ? static_cast<uint64_t>(run) : 0;
  // Kernel threads do no I/O of their own that the table would show.
  if (e.kernel_thread) return true;
  std::snprintf(path, sizeof path, "%u/io", pid);
  if (auto io = read_proc_record(path, proc_fd)) {
    e.read_bytes = keyed_number(*io, "read_bytes").value_or(0);
    e.write_bytes = keyed_number(*io, "write_bytes").value_or(0);
  }
  return true;
}

std::vector<uint32_t> list_pids(int proc_fd) {
  std::vector<uint32_t> pids;
  posix::UniqueFd fd(::dup(proc_fd));
  DIR* dir = fd ? ::fdopendir(fd.get()) : nullptr;
  if (!dir) return pids;
  fd.release();  // the listing owns it now
  while (dirent* d = ::readdir(dir)) {
    if (is_pid_name(d->d_name))
      pids.push_back(static_cast<uint32_t>(std::strtoul(d->d_name, nullptr, 10)));
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Processes per reading thread: reading /proc costs system calls, not
// processor work, so a few threads share a large table.
constexpr size_t kPerThread = 64;
constexpr size_t kMaxThreads = 8;

}  // namespace

std::vector<ProcessEntry> list_processes() {
  posix::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return {};
  const int proc_fd = proc.get();
  const std::vector<uint32_t> pids = list_pids(proc_fd);
  const double uptime = uptime_exact();
  std::vector<ProcessEntry> entries(pids.size());
  std::vector<char> found(pids.size(), 0);
  auto read_range = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) found[i] = read_entry(proc_fd, pids[i], uptime, entries[i]);
  };
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads =
      std::clamp<size_t>(pids.size() / kPerThread, 1, std::min(kMaxThreads, cores));
  const size_t chunk = (pids.size() + threads - 1) / threads;
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) {
    workers.emplace_back(read_range, t * chunk, std::min(pids.size(), (t + 1) * chunk));
  }
  read_range(0, std::min(pids.size(), chunk));
  for (auto& w : workers) w.join();
  proc.reset();

  std::vector<ProcessEntry> out;
  out.reserve(pids.size());
  for (size_t i = 0; i < pids.size(); ++i) {
    if (found[i]) out.push_back(std::move(entries[i]));
  }
  return out;
}

ProcessDetails read_process_details(uint32_t pid, DetailRequest what) {
  ProcessDetails d;
  const std::string base = "/proc/" + std::to_string(pid) + "/";
  if (what.exe) {
    if (auto exe = read_link((base + "exe").c_str())) d.exe = lossy_utf8(*exe);
  }
  if (what.cmd) {
    if (auto cmd = read_small_file((base + "cmdline").c_str())) d.cmd = join_cmdline(*cmd);
  }
  if (what.cwd) {
    if (auto cwd = read_link((base + "cwd").c_str())) d.cwd = lossy_utf8(*cwd);
  }
  return d;
}

CpuTimes read_cpu_times() {
  auto text = read_small_file("/proc/stat");
  return text ? linux_files::parse_cpu_times(*text) : CpuTimes{};
}

MemoryStatus read_memory() {
  auto text = read_small_file("/proc/meminfo");
  return text ? linux_files::parse_meminfo(*text) : MemoryStatus{};
}

std::vector<NetworkTotals> read_networks() {
  auto text = read_small_file("/proc/net/dev");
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
