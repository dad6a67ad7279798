// The /proc files the monitor reads, parsed from their text, so that captured
// files test them. Fields go by the names proc(5) gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace trovik::platform::linux_files {

// The fields of /proc/<pid>/stat that the process table, the priority
// module's start-time check and the running check use.
struct ProcStat {
  std::string name;  // may hold blanks and parentheses
  char state = 0;    // 'R', 'S', ..., 'Z' for a zombie, 'X' for a dead one
  uint32_t parent = 0;
  uint64_t flags = 0;
  uint64_t user_ticks = 0;
  uint64_t system_ticks = 0;
  uint64_t start_ticks = 0;  // clock ticks after boot
  uint64_t resident_pages = 0;
};
std::optional<ProcStat> parse_proc_stat(std::string_view text);
// The live process's record; nothing when it has gone.
std::optional<ProcStat> read_proc_stat(uint32_t pid);

// The same fields with the name left as the file's bytes, so that a pass
// converts it only when it changed.
struct StatFigures {
  std::string_view name;
  char state = 0;
  uint32_t parent = 0;
  uint64_t flags = 0;
  uint64_t user_ticks = 0;
  uint64_t system_ticks = 0;
  uint64_t start_ticks = 0;
  uint64_t resident_pages = 0;
};
std::optional<StatFigures> parse_stat_figures(std::string_view text);

// Whether a stat text is a thread's: looked up by its own id, a thread has a
// folder of its own (though the folder's listing leaves it out), and only a
// thread has no signal for its parent at its exit (-1).
bool stat_is_thread(std::string_view text);

// The storage transfer counts of /proc/<pid>/io; 0 where a line is missing.
struct IoBytes {
  uint64_t read = 0;
  uint64_t write = 0;
};
IoBytes parse_io_bytes(std::string_view text);

// How far a character runs past its first byte: a text cut short must reach
// this far past the kept bytes to tell whether the character across the cut
// is whole.
inline constexpr size_t kCharacterTail = 3;

// /proc/<pid>/cmdline: the arguments joined by single blanks as valid UTF-8
// (U+FFFD for what is not), the first `most` bytes of that, cut at a
// character's start. `raw` is the file's start, `whole` whether it is all of
// the file: empty arguments at the end of the file leave no blanks.
std::string joined_command_line(std::string_view raw, bool whole, size_t most);

// /proc/stat: the "cpu" line and one per processor, each at its number (a
// processor that is offline has no line and keeps zero ticks).
CpuTimes parse_cpu_times(std::string_view text);

// /proc/stat: the count of processes and threads started since boot (its
// "processes" line); nothing when the line is missing.
std::optional<uint64_t> parse_fork_count(std::string_view text);

// /proc/meminfo; kernels before 3.14 have no MemAvailable.
MemoryStatus parse_meminfo(std::string_view text);

// /proc/net/dev, loopback left out.
std::vector<NetworkTotals> parse_net_dev(std::string_view text);

// One line of /proc/diskstats.
struct DiskStat {
  std::string name;
  uint64_t reads = 0;  // completed
  uint64_t read_ms = 0;
  uint64_t writes = 0;
  uint64_t write_ms = 0;
  uint64_t io_ms = 0;  // time with I/O in progress
};
std::vector<DiskStat> parse_diskstats(std::string_view text);

}  // namespace trovik::platform::linux_files
