/*
 * Turns the text of several /proc files into plain structs, one function per kind of file. Apart
 * from read_proc_stat, which fetches one process's record itself, the functions work only on the
 * text they are given and share no state, so they can be called in any order. Line-based files are
 * walked line by line, and column-based lines are split by Fields and picked by the enums below.
 * Missing numbers mostly become zero; a process record without its essential fields, or a missing
 * fork count, gives nothing instead.
 */
#include "platform/linux/proc_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/json.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/linux/proc_files.h"

namespace trovik::platform::linux_files {

namespace {

// The blank-separated fields of a line, counted from 1 as proc(5) counts
// them; a field past the end reads as empty.
class Fields {
 public:
  // Keeps views into `line`, so the text behind it must outlive this object. `first_number` is the
  // number of the first field found, for a line whose beginning was already cut off.
  explicit Fields(std::string_view line, size_t first_number = 1) : first_(first_number) {
    while (count_ < fields_.size()) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const size_t end = line.find_first_of(" \t");
      fields_[count_++] = line.substr(0, end);
      // The last field has no blank after it: substr took the rest, and remove_prefix must not be
      // given npos.
      if (end == std::string_view::npos) break;
      line.remove_prefix(end);
    }
  }

  std::string_view text(size_t number) const {
    const size_t i = number - first_;
    // The first test matters because `i` wraps round when `number` is below `first_`.
    return number >= first_ && i < count_ ? fields_[i] : std::string_view();
  }

  std::optional<uint64_t> number(size_t n) const { return parse_whole<uint64_t>(text(n)); }

  uint64_t number_or_zero(size_t n) const { return number(n).value_or(0); }

 private:
  // Fields past the 64th are dropped and read as empty, so a higher field number needs a larger
  // array.
  std::array<std::string_view, 64> fields_{};
  size_t count_ = 0;
  size_t first_;
};

// /proc/<pid>/stat, numbered as in proc(5); the fields from the state on
// follow the name's closing parenthesis.
enum StatField : size_t {
  kStatState = 3,
  kStatParent = 4,
  kStatFlags = 9,
  kStatUserTime = 14,
  kStatSystemTime = 15,
  kStatStartTime = 22,
  // The last field parse_stat_figures walks to; reading a later one there means moving its loop
  // bound too.
  kStatResident = 24,
  kStatExitSignal = 38,
};

// A "cpu" line of /proc/stat: the name, then the times in clock ticks.
enum CpuField : size_t {
  kCpuUser = 2,
  // Numbered on from kCpuUser in column order, up to 9 for kCpuSteal, so the order here must not
  // change.
  kCpuNice,
  kCpuSystem,
  kCpuIdle,
  kCpuIowait,
  kCpuIrq,
  kCpuSoftirq,
  kCpuSteal,
};

// A line of /proc/net/dev after the interface name.
enum NetField : size_t { kNetReceiveBytes = 1, kNetTransmitBytes = 9 };

// A line of /proc/diskstats.
enum DiskField : size_t {
  kDiskName = 3,
  kDiskReads = 4,
  kDiskReadMs = 7,
  kDiskWrites = 8,
  kDiskWriteMs = 11,
  kDiskIoMs = 13,
};

CpuTicks cpu_ticks(const Fields& f) {
  CpuTicks t;
  for (size_t field : {kCpuUser, kCpuNice, kCpuSystem, kCpuIrq, kCpuSoftirq, kCpuSteal}) {
    t.busy += f.number_or_zero(field);
  }
  // Waiting for I/O counts as idle time. With user 100, system 50, idle 800, iowait 50 and the
  // rest 0, busy is 150 and total 1000.
  t.total = t.busy + f.number_or_zero(kCpuIdle) + f.number_or_zero(kCpuIowait);
  return t;
}

}  // namespace

// The returned name is a view into `text` and is valid only as long as that text is. For "7 (a) b)
// S 1 ..." the first "(" is at 2 and the last ")" at 7, which gives the name "a) b" and starts the
// fields at the state.
std::optional<StatFigures> parse_stat_figures(std::string_view text) {
  // The name ends at the last ")": it may hold blanks and ") (" itself.
  const size_t open = text.find('(');
  const void* last = text.empty() ? nullptr : ::memrchr(text.data(), ')', text.size());
  if (open == std::string_view::npos || !last) return std::nullopt;
  const size_t close = static_cast<size_t>(static_cast<const char*>(last) - text.data());
  if (close < open) return std::nullopt;
  // Walks the fields up to the last one used, parsing only those; this runs
  // for every process on every pass, so it scans the bytes by hand.
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::optional<uint64_t> parent, resident;
  StatFigures s;
  const char* at = text.data() + close + 1;
  const char* const end = text.data() + text.size();
  for (size_t field = kStatState; field <= kStatResident; ++field) {
    while (at != end && blank(*at)) ++at;
    // A record cut short ends here with `resident` still unset, so it is refused below rather than
    // returned half filled.
    if (at == end) break;
    const char* const start = at;
    while (at != end && !blank(*at)) ++at;
    auto number = [&] {
      return parse_whole<uint64_t>(std::string_view(start, static_cast<size_t>(at - start)));
    };
    switch (field) {
      case kStatState: s.state = *start; break;
      case kStatParent: parent = number(); break;
      case kStatFlags: s.flags = number().value_or(0); break;
      case kStatUserTime: s.user_ticks = number().value_or(0); break;
      case kStatSystemTime: s.system_ticks = number().value_or(0); break;
      case kStatStartTime: s.start_ticks = number().value_or(0); break;
      case kStatResident: resident = number(); break;
      default: break;
    }
  }
  // Only these two are required; another number that does not parse is left at 0.
  if (!parent || !resident) return std::nullopt;
  s.name = text.substr(open + 1, close - open - 1);
  s.parent = static_cast<uint32_t>(*parent);
  s.resident_pages = *resident;
  return s;
}

bool stat_is_thread(std::string_view text) {
  const void* last = text.empty() ? nullptr : ::memrchr(text.data(), ')', text.size());
  if (!last) return false;
  text.remove_prefix(static_cast<size_t>(static_cast<const char*>(last) - text.data()) + 1);
  // The text now starts at the state, hence the numbering from 3. A record too short to hold the
  // field reads as empty and so counts as no thread.
  return Fields(text, kStatState).text(kStatExitSignal) == "-1";
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto f = parse_stat_figures(text);
  if (!f) return std::nullopt;
  ProcStat s;
  // Makes an owned copy, which lets read_proc_stat return the result after its own text is gone.
  s.name = lossy_utf8(f->name);
  s.state = f->state;
  s.parent = f->parent;
  s.flags = f->flags;
  s.user_ticks = f->user_ticks;
  s.system_ticks = f->system_ticks;
  s.start_ticks = f->start_ticks;
  s.resident_pages = f->resident_pages;
  return s;
}

std::optional<ProcStat> read_proc_stat(uint32_t pid) {
  const auto text = read_proc_record(("/proc/" + std::to_string(pid) + "/stat").c_str());
  return text ? parse_proc_stat(*text) : std::nullopt;
}

IoBytes parse_io_bytes(std::string_view text) {
  IoBytes io;
  bool have_read = false;
  bool have_write = false;
  for (std::string_view line, rest = text; (!have_read || !have_write) && next_line(rest, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    // The whole key is compared, so "cancelled_write_bytes" is not taken for "write_bytes". The
    // first line of each key counts, and the walk stops once both were seen.
    bool* seen = key == "read_bytes" ? &have_read : key == "write_bytes" ? &have_write : nullptr;
    if (!seen || *seen) continue;
    *seen = true;
    line.remove_prefix(colon + 1);
    (seen == &have_read ? io.read : io.write) = next_number(line).value_or(0);
  }
  return io;
}

std::string joined_command_line(std::string_view raw, bool whole, size_t most) {
  // Only at the real end of the file are trailing NULs empty arguments; in a partial text more
  // arguments may follow them.
  if (whole) {
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  }
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Sized for the usual text, valid and within the bound: one copy of it.
  std::string out;
  // Each bad sequence becomes three bytes, so the result can outgrow `raw`, but never `most`.
  out.reserve(std::min(raw.size(), most));
  size_t i = 0;
  while (i < raw.size()) {
    // A run of whole characters that fits, copied as it is.
    size_t end = i;
    // Keeps why the run stopped short of the end: 0 for bytes that are no character, otherwise the
    // length of a character that did not fit.
    size_t len = 0;
    while (end < raw.size() && (len = utf8_sequence_length(raw, end)) != 0 &&
           out.size() + (end - i) + len <= most) {
      end += len;
    }
    out.append(raw.substr(i, end - i));
    i = end;
    // The end, the bound, or bytes that are no character: one U+FFFD for them.
    if (i == raw.size() || len != 0 || out.size() + kReplacement.size() > most) break;
    out.append(kReplacement);
    i += utf8_maximal_subpart(raw, i);
  }
  // Done last, on the finished text: one byte replaces one byte, so the bound still holds. A whole
  // "ab\0c\0" with `most` 3 loses its last NUL, is cut before "c" and gives "ab ".
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

CpuTimes parse_cpu_times(std::string_view text) {
  CpuTimes t;
  for (std::string_view line, rest = text; next_line(rest, line);) {
    if (!line.starts_with("cpu")) continue;
    const Fields f(line);
    const std::string_view name = f.text(1);
    if (name == "cpu") {
      t.all = cpu_ticks(f);
      continue;
    }
    const auto number = parse_whole<size_t>(name.substr(3));
    // Bounds the resize below, so that an odd number in the text cannot ask for a huge vector.
    if (!number || *number > 4095) continue;
    // Skipped numbers are filled with zero ticks: cpu0 and cpu2 alone give three entries, the
    // middle one zero.
    if (t.cores.size() <= *number) t.cores.resize(*number + 1);
    t.cores[*number] = cpu_ticks(f);
  }
  return t;
}

std::optional<uint64_t> parse_fork_count(std::string_view text) {
  constexpr std::string_view kKey = "processes ";
  for (std::string_view line, rest = text; next_line(rest, line);) {
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    auto count = next_number(line);
    // Anything left on the line after the number makes the count unusable, and no later line is
    // tried.
    return count && line.empty() ? count : std::nullopt;
  }
  return std::nullopt;
}

MemoryStatus parse_meminfo(std::string_view text) {
  MemoryStatus m;
  // The file counts in units of 1024 bytes, the result in bytes; a missing key gives 0.
  auto kb = [&](std::string_view key) { return keyed_number(text, key).value_or(0) * 1024; };
  m.total = kb("MemTotal");
  const auto available = keyed_number(text, "MemAvailable");
  // Older kernels: what is free plus the caches it may take back.
  m.available = available ? *available * 1024 : kb("MemFree") + kb("Buffers") + kb("Cached");
  m.swap_total = kb("SwapTotal");
  const uint64_t swap_free = kb("SwapFree");
  // Keeps the unsigned subtraction from wrapping when free exceeds total.
  m.swap_used = m.swap_total > swap_free ? m.swap_total - swap_free : 0;
  return m;
}

std::vector<NetworkTotals> parse_net_dev(std::string_view text) {
  std::vector<NetworkTotals> out;
  for (std::string_view line, rest = text; next_line(rest, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the two heading lines
    const std::string_view name = trim_ascii(line.substr(0, colon));
    if (name == "lo") continue;
    // Splitting after the colon works even when the first count directly follows it, as in
    // "eth0:123", and makes the received bytes field 1.
    const Fields f(line.substr(colon + 1));
    out.push_back({std::string(name), f.number_or_zero(kNetReceiveBytes),
                   f.number_or_zero(kNetTransmitBytes)});
  }
  return out;
}

std::vector<DiskStat> parse_diskstats(std::string_view text) {
  std::vector<DiskStat> out;
  for (std::string_view line, rest = text; next_line(rest, line);) {
    const Fields f(line);
    const auto io_ms = f.number(kDiskIoMs);
    // The I/O time is the furthest column used, so a line too short to reach it is left out whole
    // instead of reported with zeros.
    if (f.text(kDiskName).empty() || !io_ms) continue;
    // The values are matched to DiskStat by position, so this order must follow its members.
    out.push_back({std::string(f.text(kDiskName)), f.number_or_zero(kDiskReads),
                   f.number_or_zero(kDiskReadMs), f.number_or_zero(kDiskWrites),
                   f.number_or_zero(kDiskWriteMs), *io_ms});
  }
  return out;
}

}  // namespace trovik::platform::linux_files
