// The monitor's view of the system: the process table with each process's
// processor use and I/O since the previous refresh, the processor loads and
// the memory figures. Figures come from a SystemSource: the operating system,
// or a scripted one in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace trovik::logic {

class SystemSource {
 public:
  virtual ~SystemSource() = default;
  // Every process, ordered by id.
  virtual std::vector<platform::ProcessEntry> processes() = 0;
  virtual platform::ProcessDetails details(uint32_t pid, platform::DetailRequest what) = 0;
  virtual platform::CpuTimes cpu_times() = 0;
  virtual platform::MemoryStatus memory() = 0;
  virtual std::vector<platform::NetworkTotals> networks() = 0;
  virtual std::string processor_brand() = 0;
};

// The operating system's figures.
std::shared_ptr<SystemSource> os_system_source();

// One process of the table.
struct ProcessRecord {
  platform::ProcessEntry entry;
  std::string exe;  // read while empty
  std::string cmd;  // at most kKeptCommandLineBytes
  std::string cwd;
  // The system's own name of the process as last listed, hashed: on Linux a
  // process read between its fork and its exec shows its parent's texts, and
  // the exec renames it, so a new name has its texts read again.
  size_t listed_name_hash = 0;
  float cpu_usage = 0;      // percent of one logical processor since the previous refresh
  uint64_t read_delta = 0;  // bytes since the previous refresh (a new process: all of them)
  uint64_t write_delta = 0;
  // The time the deltas' bytes came in, which for counters read late may be
  // passes: since the counters were last read, or, for a process that used
  // processor time since, since the last refresh at which it had not yet; 0
  // for a new process and where the counters were not read (one pass).
  uint64_t io_span_ms = 0;
  uint64_t io_read_at_ms = 0;  // when its I/O counters were last read
  uint64_t io_cpu_ns = 0;      // its processor time then
  // The last refresh at which it had used no processor time since that read.
  uint64_t io_idle_at_ms = 0;
};

// What the table keeps of a command line: the page shows its first 300
// characters and the classification looks for the program's own words, which
// come first; a command line of 1 MiB (class paths, a browser's switches)
// kept whole in every copy would cost that much for each such process. The
// system's reader reads no more than this.
inline constexpr size_t kKeptCommandLineBytes = platform::kMostCommandLineBytes;

// The command line cut to kKeptCommandLineBytes at a character's start, its
// spare room given back (for a source that gives more).
std::string kept_command_line(std::string cmd);

struct SystemInfo {
  std::shared_ptr<SystemSource> source;
  std::vector<ProcessRecord> processes;        // ordered by id
  std::vector<ProcessRecord> spare_processes;  // storage the next refresh reuses
  float cpu = 0;                               // overall processor load, percent
  std::vector<float> core_loads;               // per logical processor, percent
  platform::MemoryStatus memory;
  // The previous readings that the next refresh measures against.
  platform::CpuTimes cpu_times;
  uint64_t processes_at_ms = 0;
  bool processes_listed = false;
};

// Linux keeps a process's own name (`comm`) cut to this many bytes.
inline constexpr size_t kCutNameLength = 15;

// A name of kCutNameLength bytes that begins the file name of the program's
// path, or else of the command line's first word, or else of a later word
// (the script an interpreter runs), is that file name; any other name stays
// as it is.
std::string whole_process_name(const std::string& name, std::string_view exe, std::string_view cmd);

// A program run from a file in memory (a sealed memfd) has no file name of
// its own: it is named by the command line's first word, as a script is;
// nothing there leaves the name as it is. Any other process keeps its name.
std::string program_name_of_memory_file(const std::string& name, std::string_view exe,
                                        std::string_view cmd);

// The path of a process's program file as the page shows it: a program run
// from a file in memory has none ("/memfd:..." names no file anyone could
// find), so it is empty; any other path is itself.
std::string_view program_file_path(std::string_view exe);

// Lists the processes again: processes that ended are dropped, new ones added;
// each one's processor use and I/O are measured against the previous refresh
// (now_ms on the monotonic clock); the executable, command line and working
// folder are read only while the table has none for the process.
void refresh_process_table(SystemInfo& system, uint64_t now_ms);

// The overall and per-processor loads since the previous call; 0 where the
// system's times did not move.
void refresh_cpu(SystemInfo& system);

void refresh_memory(SystemInfo& system);

const ProcessRecord* find_process(const SystemInfo& system, uint32_t pid);

// Physical memory in use: total minus available, never below 0.
uint64_t memory_used(const platform::MemoryStatus& memory);

// Memory in use in percent of the total; 0 when the total is unknown.
float memory_percent(const platform::MemoryStatus& memory);

}  // namespace trovik::logic
