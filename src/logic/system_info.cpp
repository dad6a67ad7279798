#include "logic/system_info.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/numbers.h"
#include "logic/classify.h"

namespace trovik::logic {
namespace {

// Where the kernel says a program run from a file in memory (a memfd) lives.
constexpr std::string_view kMemoryFilePath = "/memfd:";

class OsSystemSource : public SystemSource {
 public:
  std::vector<platform::ProcessEntry> processes() override { return platform::list_processes(); }
  platform::ProcessDetails details(uint32_t pid, platform::DetailRequest what) override {
    return platform::read_process_details(pid, what);
  }
  platform::CpuTimes cpu_times() override { return platform::read_cpu_times(); }
  platform::MemoryStatus memory() override { return platform::read_memory(); }
  std::vector<platform::NetworkTotals> networks() override { return platform::read_networks(); }
  std::string processor_brand() override { return platform::processor_brand(); }
};

// A load in percent, 0 to 100; a figure that is not a number is 0 here, so
// that no later sort or sum ever sees one.
float load_percent(double part, double whole) {
  if (!(whole > 0)) return 0.0f;
  double v = part / whole * 100.0;
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, 0.0, 100.0));
}

float cpu_usage(uint64_t cpu_ns, uint64_t span_ms) {
  if (span_ms == 0) return 0.0f;
  double v = static_cast<double>(cpu_ns) / (static_cast<double>(span_ms) * 1e6) * 100.0;
  return std::isfinite(v) && v > 0 ? static_cast<float>(v) : 0.0f;
}

// The command line's first word: the program as it was started.
std::string_view first_word(std::string_view cmd) {
  if (cmd.starts_with('"')) {
    cmd.remove_prefix(1);
    return cmd.substr(0, cmd.find('"'));
  }
  return cmd.substr(0, cmd.find(' '));
}

// The command line after its first word: the program's arguments.
std::string_view after_first_word(std::string_view cmd) {
  size_t end = cmd.starts_with('"') ? cmd.find('"', 1) : cmd.find(' ');
  if (end == std::string_view::npos) return {};
  cmd.remove_prefix(end + 1);
  while (cmd.starts_with(' ')) cmd.remove_prefix(1);
  return cmd;
}

// Counters read late hold every byte since their last read, which came
// while the process ran: the system counts a transfer against the process
// that asks for it, inside its own call. So the bytes span the time since the
// last refresh at which it had not run since that read: a process that was
// quiet for passes and then ran, and was read at once for it, moved them in
// that last pass, not over the whole quiet spell. One that did not run at all
// (a copy that bypasses the cache moves data on next to no processor time)
// may have moved them at any time since the read: they spread over all of it.
void carry_io_times(const ProcessRecord& old, const platform::ProcessEntry& e, uint64_t now_ms,
                    ProcessRecord& rec) {
  const bool ran = e.cpu_time_ns != old.io_cpu_ns;
  if (!e.io_read) {
    rec.io_read_at_ms = old.io_read_at_ms;
    rec.io_cpu_ns = old.io_cpu_ns;
    rec.io_idle_at_ms = ran ? old.io_idle_at_ms : now_ms;
    return;
  }
  rec.io_span_ms = saturating_sub(now_ms, ran ? old.io_idle_at_ms : old.io_read_at_ms);
  rec.io_read_at_ms = now_ms;
  rec.io_cpu_ns = e.cpu_time_ns;
  rec.io_idle_at_ms = now_ms;
}

}  // namespace

std::string program_name_of_memory_file(const std::string& name, std::string_view exe,
                                        std::string_view cmd) {
  // The kernel names such a program after its file in memory ("memfd:" and
  // the name its maker gave the file), or after the descriptor it ran from.
  if (!exe.starts_with(kMemoryFilePath) && !std::string_view(name).starts_with("memfd:"))
    return name;
  std::string_view program = path_file_name(first_word(cmd));
  return program.empty() ? name : std::string(program);
}

std::string_view program_file_path(std::string_view exe) {
  return exe.starts_with(kMemoryFilePath) ? std::string_view() : exe;
}

std::string whole_process_name(const std::string& name, std::string_view exe,
                               std::string_view cmd) {
  if (name.size() != kCutNameLength) return name;
  auto whole = [&name](std::string_view path) {
    std::string_view file = path_file_name(path);
    return file.size() > name.size() && file.starts_with(name);
  };
  for (std::string_view path : {exe, first_word(cmd)}) {
    if (whole(path)) return std::string(path_file_name(path));
  }
  // A script started by its interpreter's line is named after the script,
  // which the interpreter gets as an argument.
  std::string_view rest = after_first_word(cmd);
  while (!rest.empty()) {
    size_t cut = rest.find(' ');
    std::string_view word = rest.substr(0, cut);
    if (whole(word)) return std::string(path_file_name(word));
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  }
  return name;
}

std::shared_ptr<SystemSource> os_system_source() { return std::make_shared<OsSystemSource>(); }

std::string kept_command_line(std::string cmd) {
  if (cmd.size() <= kKeptCommandLineBytes) return cmd;
  size_t cut = kKeptCommandLineBytes;
  while (cut > 0 && (static_cast<unsigned char>(cmd[cut]) & 0xC0) == 0x80) --cut;
  cmd.resize(cut);
  cmd.shrink_to_fit();
  return cmd;
}

void refresh_process_table(SystemInfo& system, uint64_t now_ms) {
  std::vector<platform::ProcessEntry> entries = system.source->processes();
  auto by_pid = [](const auto& a, const auto& b) { return a.pid < b.pid; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_pid)) {
    std::sort(entries.begin(), entries.end(), by_pid);
  }
  const bool measured = system.processes_listed;
  const uint64_t span_ms = saturating_sub(now_ms, system.processes_at_ms);

  // The new table is built in the previous pass's storage, so a pass
  // allocates nothing for a table that keeps its size.
  std::vector<ProcessRecord>& table = system.spare_processes;
  table.clear();
  table.reserve(entries.size());
  auto old = system.processes.begin();
  for (auto& e : entries) {
    while (old != system.processes.end() && old->entry.pid < e.pid) ++old;
    ProcessRecord& rec = table.emplace_back();
    uint64_t cpu_ns = e.cpu_time_ns;
    rec.listed_name_hash = std::hash<std::string>{}(e.name);
    if (old != system.processes.end() && old->entry.pid == e.pid &&
        old->entry.start_time == e.start_time) {
      if (old->listed_name_hash == rec.listed_name_hash) {
        rec.exe = std::move(old->exe);
        rec.cmd = std::move(old->cmd);
        rec.cwd = std::move(old->cwd);
      }
      cpu_ns = saturating_sub(e.cpu_time_ns, old->entry.cpu_time_ns);
      // A counter that went backwards counts as no transfer.
      rec.read_delta = saturating_sub(e.read_bytes, old->entry.read_bytes);
      rec.write_delta = saturating_sub(e.write_bytes, old->entry.write_bytes);
      carry_io_times(*old, e, now_ms, rec);
    } else {
      rec.read_delta = e.read_bytes;
      rec.write_delta = e.write_bytes;
      rec.io_read_at_ms = now_ms;
      rec.io_cpu_ns = e.cpu_time_ns;
      rec.io_idle_at_ms = now_ms;
    }
    rec.cpu_usage = measured ? cpu_usage(cpu_ns, span_ms) : 0.0f;
    if (!e.kernel_thread && (rec.exe.empty() || rec.cmd.empty() || rec.cwd.empty())) {
      auto d = system.source->details(e.pid, {rec.exe.empty(), rec.cmd.empty(), rec.cwd.empty()});
      if (rec.exe.empty()) rec.exe = std::move(d.exe);
      if (rec.cmd.empty()) rec.cmd = kept_command_line(std::move(d.cmd));
      if (rec.cwd.empty()) rec.cwd = std::move(d.cwd);
    }
    rec.entry = std::move(e);
    rec.entry.name = program_name_of_memory_file(rec.entry.name, rec.exe, rec.cmd);
    if (rec.entry.name.size() == kCutNameLength) {
      rec.entry.name = whole_process_name(rec.entry.name, rec.exe, rec.cmd);
    }
  }
  std::swap(system.processes, table);
  table.clear();
  system.processes_at_ms = now_ms;
  system.processes_listed = true;
}

void refresh_cpu(SystemInfo& system) {
  platform::CpuTimes now = system.source->cpu_times();
  const platform::CpuTimes& before = system.cpu_times;
  auto load = [](const platform::CpuTicks& a, const platform::CpuTicks& b) {
    return load_percent(static_cast<double>(saturating_sub(a.busy, b.busy)),
                        static_cast<double>(saturating_sub(a.total, b.total)));
  };
  system.cpu = load(now.all, before.all);
  system.core_loads.assign(now.cores.size(), 0.0f);
  if (before.cores.size() == now.cores.size()) {
    for (size_t i = 0; i < now.cores.size(); ++i) {
      system.core_loads[i] = load(now.cores[i], before.cores[i]);
    }
  }
  system.cpu_times = std::move(now);
}

void refresh_memory(SystemInfo& system) { system.memory = system.source->memory(); }

const ProcessRecord* find_process(const SystemInfo& system, uint32_t pid) {
  auto it = std::lower_bound(system.processes.begin(), system.processes.end(), pid,
                             [](const ProcessRecord& r, uint32_t p) { return r.entry.pid < p; });
  return it != system.processes.end() && it->entry.pid == pid ? &*it : nullptr;
}

uint64_t memory_used(const platform::MemoryStatus& memory) {
  return saturating_sub(memory.total, memory.available);
}

float memory_percent(const platform::MemoryStatus& memory) {
  if (memory.total == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(memory_used(memory)) /
                            static_cast<double>(memory.total) * 100.0);
}

}  // namespace trovik::logic
