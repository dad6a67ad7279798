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
#include "platform/linux/proc_files.h"
#include "platform/process.h"

namespace trovik::platform {

namespace {

using linux_files::keyed_number;
using linux_files::next_number;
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

// The fields of /proc/<pid>/stat that the table uses. The name (in
// parentheses) may hold blanks and parentheses itself: it ends at the last ")".
bool parse_stat(std::string_view text, ProcessEntry& e, uint64_t& start_ticks) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  e.name = lossy_utf8(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Field 3 is the state letter; numbers follow from field 4 (the parent).
  rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ')));
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return false;
  rest.remove_prefix(blank);
  uint64_t f[21] = {};  // fields 4 to 24
  for (auto& v : f) {
    // Some fields may be negative (priority, nice): skip the sign.
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
    auto n = next_number(rest);
    if (!n) return false;
    v = *n;
  }
  e.parent = static_cast<uint32_t>(f[0]);
  const uint64_t ticks = f[10] + f[11];  // utime + stime
  e.cpu_time_ns = ticks * (1'000'000'000 / clock_ticks_per_sec());
  start_ticks = f[18];
  constexpr uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
  e.kernel_thread = (f[5] & kKernelThreadFlag) != 0;
  e.memory = f[20] * page_size();
  return true;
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

CpuTicks parse_cpu_line(std::string_view rest) {
  uint64_t f[8] = {};  // user nice system idle iowait irq softirq steal
  for (auto& v : f) v = next_number(rest).value_or(0);
  CpuTicks t;
  t.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
  t.total = t.busy + f[3] + f[4];
  return t;
}

// Reads one process's stat and io files; false when it ended meanwhile.
bool read_entry(int proc_fd, uint32_t pid, double uptime, ProcessEntry& e) {
  char path[32];
  e.pid = pid;
  std::snprintf(path, sizeof path, "%u/stat", pid);
  auto stat = read_proc_record(path, proc_fd);
  uint64_t start_ticks = 0;
  if (!stat || !parse_stat(*stat, e, start_ticks)) return false;
  e.start_time = start_ticks;
  double run =
      uptime - static_cast<double>(start_ticks) / static_cast<double>(clock_ticks_per_sec());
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
  int fd = ::dup(proc_fd);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return pids;
  }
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
  int proc_fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return {};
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
  ::close(proc_fd);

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
  CpuTimes t;
  auto text = read_small_file("/proc/stat");
  if (!text) return t;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("cpu")) continue;
    line.remove_prefix(3);
    if (!line.empty() && line.front() == ' ') {
      t.all = parse_cpu_line(line);
    } else if (next_number(line)) {
      t.cores.push_back(parse_cpu_line(line));
    }
  }
  return t;
}

MemoryStatus read_memory() {
  MemoryStatus m;
  auto text = read_small_file("/proc/meminfo");
  if (!text) return m;
  auto kb = [&](std::string_view key) { return keyed_number(*text, key).value_or(0) * 1024; };
  m.total = kb("MemTotal");
  auto available = keyed_number(*text, "MemAvailable");
  m.available = available ? *available * 1024 : kb("MemFree") + kb("Buffers") + kb("Cached");
  m.swap_total = kb("SwapTotal");
  const uint64_t swap_free = kb("SwapFree");
  m.swap_used = m.swap_total > swap_free ? m.swap_total - swap_free : 0;
  return m;
}

std::vector<NetworkTotals> read_networks() {
  std::vector<NetworkTotals> out;
  auto text = read_small_file("/proc/net/dev");
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two heading lines
    std::string_view name = trim_ascii(line.substr(0, colon));
    if (name == "lo") continue;
    std::string_view fields = line.substr(colon + 1);
    uint64_t f[9] = {};  // received: bytes and 7 more; then sent bytes
    for (auto& v : f) v = next_number(fields).value_or(0);
    out.push_back({std::string(name), f[0], f[8]});
  }
  return out;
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
