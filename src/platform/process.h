// The process table and the whole-system figures the monitor samples:
// processor times, memory, network totals, processor brand and uptime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trovik::platform {

// One running process as the system lists it. Counters are totals since the
// process started; texts are valid UTF-8.
struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parent = 0;  // 0 when the system reports none
  std::string name;     // as the system reports it (Windows: the file name)
  // Tells two processes that had the same id apart: it differs between them
  // and never changes for one process (Linux: clock ticks after boot;
  // Windows: the creation time as a FILETIME).
  uint64_t start_time = 0;
  uint64_t run_secs = 0;
  uint64_t cpu_time_ns = 0;  // user plus kernel time
  uint64_t memory = 0;       // working set (resident), bytes
  uint64_t read_bytes = 0;   // I/O transfer counts
  uint64_t write_bytes = 0;
  // The I/O counters were read in this listing; false where the last ones
  // read stand in (Linux reads a quiet process's now and then).
  bool io_read = true;
  // A kernel thread (Linux) never has an executable, command line or working
  // folder worth reading.
  bool kernel_thread = false;
};

// Every process the caller may see, ordered by id.
std::vector<ProcessEntry> list_processes();

// The most of a command line that read_process_details gives: the monitor
// keeps no more (see logic's kKeptCommandLineBytes), and a command line may
// run to megabytes.
inline constexpr size_t kMostCommandLineBytes = 8192;

// What is read once per process: empty texts where the system gives none or
// access is refused.
struct ProcessDetails {
  std::string exe;  // full path of the executable
  // The arguments, each as text, joined by single blanks: the first
  // kMostCommandLineBytes of that, cut at a character's start. Linux reads
  // no further; Windows reads the whole text (at most 32,767 characters) in
  // one piece but joins no further.
  std::string cmd;
  std::string cwd;  // working folder
};

struct DetailRequest {
  bool exe = true;
  bool cmd = true;
  bool cwd = true;
};

// Reads the requested texts of one process; the others stay empty.
ProcessDetails read_process_details(uint32_t pid, DetailRequest what = {});

// Busy and total time of a processor since boot, in the system's own ticks.
struct CpuTicks {
  uint64_t busy = 0;
  uint64_t total = 0;
};

struct CpuTimes {
  CpuTicks all;
  std::vector<CpuTicks> cores;  // one per logical processor
};

CpuTimes read_cpu_times();

struct MemoryStatus {
  uint64_t total = 0;       // physical memory, bytes
  uint64_t available = 0;   // physical memory available without swapping
  uint64_t swap_total = 0;  // page file (swap) size
  uint64_t swap_used = 0;
};

MemoryStatus read_memory();

// Bytes received and sent by one network interface since it came up.
struct NetworkTotals {
  std::string name;
  uint64_t received = 0;
  uint64_t sent = 0;
};

// The network interfaces, loopback left out.
std::vector<NetworkTotals> read_networks();

// The brand text of the first logical processor, as the system gives it
// (untrimmed); empty when unknown.
std::string processor_brand();

// Seconds since the system started.
uint64_t uptime_secs();

}  // namespace trovik::platform
