// Running outside tools and this benchmark's own walks as child processes,
// each timed on the wall clock with its peak memory, and the table of
// medians and ratios they are printed as.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace trovik::bench {

struct Run {
  double millis = 0;      // wall clock
  double cpu_millis = 0;  // user and system time of the child
  double peak_mib = 0;
  bool ok = false;
};

// The child's peak resident memory so far (VmHWM, which counts only what the
// program itself touched since it started), in KiB; 0 once it has gone.
inline uint64_t peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs the command with its output thrown away; its wall time, and its peak
// memory read from /proc every millisecond while it runs (the peak that
// wait4 reports would include this process's own memory, which the child
// shared until it started its program).
inline Run run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Run run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  uint64_t peak = 0;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    peak = std::max(peak, peak_kib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.millis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  run.cpu_millis = ms(usage.ru_utime) + ms(usage.ru_stime);
  run.peak_mib = static_cast<double>(peak) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The median wall and processor times and the largest peak memory of
// several runs.
inline Run median_of(const std::vector<Run>& runs) {
  std::vector<double> wall, cpu;
  Run out;
  out.ok = !runs.empty();
  for (const Run& r : runs) {
    out.ok = out.ok && r.ok;
    wall.push_back(r.millis);
    cpu.push_back(r.cpu_millis);
    out.peak_mib = std::max(out.peak_mib, r.peak_mib);
  }
  if (runs.empty()) return out;
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  out.millis = wall[wall.size() / 2];
  out.cpu_millis = cpu[cpu.size() / 2];
  return out;
}

inline bool have_program(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct Row {
  std::string name;
  Run run;
};

struct Contender {
  std::string name;
  std::vector<std::string> args;
};

// Runs every contender once per round, `rounds` rounds, so that all meet
// the caches in the same state; one row per contender with its medians.
inline std::vector<Row> run_rounds(const std::vector<Contender>& contenders, int rounds) {
  std::vector<std::vector<Run>> runs(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < contenders.size(); ++i) runs[i].push_back(run_child(contenders[i].args));
  }
  std::vector<Row> rows;
  for (size_t i = 0; i < contenders.size(); ++i) {
    rows.push_back({contenders[i].name, median_of(runs[i])});
  }
  return rows;
}

// One line per contender: median wall time, median processor time, peak
// memory, and each as a ratio to the row named `base`.
inline void print_table(const std::vector<Row>& rows, const std::string& base) {
  const Row* ref = nullptr;
  for (const auto& r : rows) {
    if (r.name == base) ref = &r;
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%-30s %9s %9s %9s | ratio to %s: %5s %5s %5s\n", "", "wall ms", "cpu ms", "peak MiB",
              base.c_str(), "wall", "cpu", "mem");
  for (const auto& r : rows) {
    if (!r.run.ok) {
      std::printf("%-30s failed\n", r.name.c_str());
      continue;
    }
    std::printf("%-30s %9.1f %9.1f %9.1f | %*s %5.2f %5.2f %5.2f\n", r.name.c_str(), r.run.millis,
                r.run.cpu_millis, r.run.peak_mib, static_cast<int>(base.size() + 10), "",
                ratio(r.run.millis, ref ? ref->run.millis : 0),
                ratio(r.run.cpu_millis, ref ? ref->run.cpu_millis : 0),
                ratio(r.run.peak_mib, ref ? ref->run.peak_mib : 0));
  }
}

inline const Row* find_row(const std::vector<Row>& rows, const std::string& name) {
  for (const auto& r : rows) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// A fresh folder for generated data, on the disk (not a memory file system).
inline std::filesystem::path scratch_folder(const std::string& name) {
  const char* base = std::getenv("TROVIK_BENCH_DIR");
  std::filesystem::path dir =
      std::filesystem::path(base ? base : "/var/tmp") / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace trovik::bench
