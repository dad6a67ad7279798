/*
 * Turns one set of load, memory, drive, uptime and startup figures into a list of findings.
 * build_system_findings works out a Context once, then hands it to the rules in kRules, which
 * append to one shared list. The list is sorted after the last rule, and the all-clear goes in
 * front when any_felt accepts none of it. The rules are independent except that add_low_ram
 * searches the list for what add_memory put there, so it must run later. Context and AppWindow
 * hold references and pointers into the caller's inputs, so neither may outlive the call.
 */
#include "diag/system_findings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/numbers.h"
#include "base/utf8.h"
#include "core/log.h"
#include "logic/classify.h"
#include "logic/names.h"
#include "logic/recent.h"

namespace trovik::diag {
namespace {

// In percent of total CPU, averaged over the window. An app at exactly this load already counts as
// a hog.
constexpr float kCpuHogLoad = 15;
constexpr size_t kMaxCpuHogs = 4;
constexpr float kSaturatedLoad = 85;
// Used over total memory. Below it add_memory looks at the largest single app, from it on at
// memory as a whole, so one run never yields both findings.
constexpr double kMemoryPressure = 0.8;
constexpr double kMemoryCritical = 0.9;
// This and kHogShare must both be met: 2.5 GiB is 31% of an 8 GiB PC and is reported, but under
// 16% of a 16 GiB PC and is not.
constexpr uint64_t kHogMemory = 2 * kGiB;
constexpr double kHogShare = 0.3;
// Adds a line of advice to a memory_pressure finding; it does not start a finding by itself.
constexpr uint64_t kTightMemory = 9 * kGiB;
constexpr uint64_t kLowMemory = 8053063680ULL;  // 7.5 GiB
// Falling below either this or kFullDriveShare is enough to report a drive.
constexpr uint64_t kFullDriveFree = 10 * kGiB;
constexpr double kFullDriveShare = 0.1;
constexpr double kCriticalDriveShare = 0.05;
constexpr double kBusyDiskRate = 15.0 * kMiB;
// The eighth enabled item is the first to cause a finding.
constexpr uint64_t kStartupItems = 7;

// One current app group with its figures over the window.
struct AppWindow {
  const logic::AppGroup* group;
  // Points into Context::stats. An unordered_map keeps its elements in place when it grows, but a
  // copied Context would still point into the map of the first one.
  const logic::AppStats* stats;
};

// The values every rule shares.
struct Context {
  const SystemFindingInputs& in;
  // Snapshots really behind the averages: the window, or fewer while the history is still short.
  // Rules use it to hold back until there is enough data.
  uint64_t samples = 0;
  std::string span;
  std::unordered_map<std::string, logic::AppStats> stats;
  // Groups with no entry in stats are left out, so rules can follow both pointers without a null
  // check.
  std::vector<AppWindow> apps;  // app-group order
  float average = 0;
  bool hdd = false;
};

// Takes a percentage, not a ratio, so callers holding a ratio multiply it by 100 first.
std::string percent_text(double value) { return whole_text(value) + "%"; }

// A key without ':' comes back whole, because find then yields npos and substr takes everything.
std::string key_head(std::string_view key) { return std::string(key.substr(0, key.find(':'))); }

// Looks up by the key alone, while add_cpu_hog_advice tries the program file first.
std::optional<logic::ProcessNote> note_for(std::string_view key) {
  return logic::process_note(key_head(key));
}

// Accepts both kinds of slash. A path that ends in one gives an empty name.
std::string exe_file_name(std::string_view exe) {
  size_t sep = exe.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? exe : exe.substr(sep + 1));
}

// An app's window, busiest first; equal loads keep app-group order.
std::vector<AppWindow> by_cpu(std::vector<AppWindow> apps) {
  // The list came in by value, so sorting it leaves Context::apps in group order for the rules
  // that follow.
  std::stable_sort(apps.begin(), apps.end(), [](const AppWindow& a, const AppWindow& b) {
    return a.stats->cpu > b.stats->cpu;
  });
  return apps;
}

// Sorts pointers instead of the groups themselves, largest memory first, with ties in group order.
// They hold as long as the groups vector is not changed.
std::vector<const logic::AppGroup*> by_memory(const std::vector<logic::AppGroup>& groups) {
  std::vector<const logic::AppGroup*> out;
  out.reserve(groups.size());
  for (const logic::AppGroup& g : groups) out.push_back(&g);
  std::stable_sort(out.begin(), out.end(), [](const logic::AppGroup* a, const logic::AppGroup* b) {
    return a->mem > b->mem;
  });
  return out;
}

void add_cpu_hog_evidence(const Context& c, const logic::AppGroup& g, const logic::AppStats& s,
                          Finding& f) {
  f.evidence.push_back("Averaged " + percent_text(s.cpu) + " of total CPU over the last " + c.span +
                       " (peak " + percent_text(s.cpu_max) + ")");
  if (g.count <= 1) return;
  f.evidence.push_back(std::to_string(g.count) + " processes, " + core::format_bytes(g.mem) +
                       " of memory");
  // The first process stands for the busiest, which relies on procs being ordered by load. At 1%
  // or less it is left out.
  if (!g.procs.empty() && g.procs.front().cpu > 1) {
    const logic::ProcInfo& p = g.procs.front();
    f.evidence.push_back("Busiest process right now: " + p.name + " (PID " + std::to_string(p.pid) +
                         ") at " + percent_text(p.cpu));
  }
}

// What the app is and what to do: the process note named by the exe (else
// the key), else advice for games, else closing it.
void add_cpu_hog_advice(const logic::AppGroup& g, Finding& f) {
  std::string note_key = logic::exe_stem(exe_file_name(g.exe));
  if (note_key.empty()) note_key = key_head(g.key);
  if (auto note = logic::process_note(note_key)) {
    f.summary = std::string(note->what);
    f.fixes.emplace_back(note->tip);
    // Set from a note alone; the game and closing advice leave the flag as new_scored_finding made
    // it.
    f.transient = note->transient;
  } else if (g.kind == logic::AppKind::game) {
    f.summary = g.name +
                " is a game, and games are meant to use your PC heavily. It becomes a problem "
                "when nothing is left for everything else.";
    f.fixes.emplace_back(
        "Close browsers and other apps while you play, or turn on Game boost in History so "
        "they step aside automatically.");
    f.fixes.emplace_back(
        "If the game itself stutters, lower its graphics settings or cap its frame rate (for "
        "example to 60 FPS).");
  } else {
    f.summary = g.name + " has kept your processor busy, leaving less for everything else.";
    f.fixes.push_back("If you're not using " + g.name + ", close it, or use End task below.");
  }
}

void add_cpu_hogs(const Context& c, std::vector<Finding>& out) {
  // With fewer than three snapshots, one short burst could pass for a lasting load.
  if (c.samples < 3) return;
  std::vector<AppWindow> hogs;
  for (const AppWindow& a : c.apps) {
    if (a.stats->cpu >= kCpuHogLoad) hogs.push_back(a);
  }
  // Sorting comes before the cut, so the cap drops the lightest hogs.
  hogs = by_cpu(std::move(hogs));
  if (hogs.size() > kMaxCpuHogs) hogs.resize(kMaxCpuHogs);
  for (const auto& [g, s] : hogs) {
    // The value scored grows with the load: 15% gives 15 * 0.8 + 30 = 42 and 50% gives 70. The
    // summary can start empty because each branch of add_cpu_hog_advice fills it.
    Finding f =
        new_scored_finding("cpu_hog", score_from(static_cast<double>(s->cpu) * 0.8 + 30),
                           g->name + " is using " + percent_text(s->cpu) + " of your CPU", "");
    add_cpu_hog_evidence(c, *g, *s, f);
    add_cpu_hog_advice(*g, f);
    f.group_key = g->key;
    // Groups of kind system get no end action, so their finding carries advice alone.
    if (g->kind != logic::AppKind::system) f.action = "end_group";
    out.push_back(std::move(f));
  }
}

void add_cpu_saturated(const Context& c, std::vector<Finding>& out) {
  // Needs ten snapshots, more than the hog rule, so that a brief peak does not count. As samples
  // never exceeds the window, a window below ten keeps this rule silent.
  if (c.samples <= 9 || c.average < kSaturatedLoad) return;
  Finding f = new_scored_finding(
      "cpu_saturated", 75,
      "Your processor has been maxed out (" + percent_text(c.average) + " average)",
      "When the CPU is pegged, every click waits in line.");
  std::vector<AppWindow> top = by_cpu(c.apps);
  for (size_t i = 0; i < top.size() && i < 3; ++i) {
    f.evidence.push_back(top[i].group->name + ": " + percent_text(top[i].stats->cpu));
  }
  // A count of 0 takes the general advice, just like a processor with more than four threads.
  if (c.in.cpu_count >= 1 && c.in.cpu_count <= 4) {
    f.fixes.push_back("Your " + std::string(trim_unicode(c.in.cpu_brand)) + " has " +
                      std::to_string(c.in.cpu_count) +
                      " threads. A browser with many tabs plus a game or build can saturate it; "
                      "close what you're not using.");
  } else {
    f.fixes.emplace_back("Close the apps at the top of this list that you aren't actively using.");
  }
  f.action = "open_apps";
  out.push_back(std::move(f));
}

void add_memory_hog(const Context& c, const logic::AppGroup& g, std::vector<Finding>& out) {
  // Divides without a check because add_memory has already ruled out a zero total.
  const double share = static_cast<double>(g.mem) / static_cast<double>(c.in.mem_total);
  if (g.mem < kHogMemory || share < kHogShare) return;
  Finding f = new_scored_finding(
      "memory_hog", 40, g.name + " is holding " + core::format_bytes(g.mem) + " of memory",
      "That's " + percent_text(share * 100) + " of your RAM in one app.");
  if (!g.about.empty()) f.evidence.push_back(g.about);
  f.evidence.push_back(std::to_string(g.count) + " processes");
  auto note = note_for(g.key);
  f.fixes.push_back(note ? std::string(note->tip)
                         : "Restart " + g.name + " to give the memory back.");
  f.group_key = g.key;
  if (g.kind != logic::AppKind::system) f.action = "end_group";
  out.push_back(std::move(f));
}

void add_memory_pressure(const Context& c, double ratio,
                         const std::vector<const logic::AppGroup*>& largest,
                         std::vector<Finding>& out) {
  const SystemFindingInputs& in = c.in;
  // The score steps from 58 to 82 once memory is 90% full.
  Finding f = new_scored_finding(
      "memory_pressure", ratio >= kMemoryCritical ? 82 : 58,
      "Memory is " + percent_text(ratio * 100) + " full",
      "When RAM runs out, Windows moves data to the disk (the page file), which is far slower. "
      "Apps stutter and switching between them lags.");
  f.evidence.push_back(core::format_bytes(in.mem_used) + " of " + core::format_bytes(in.mem_total) +
                       " in use");
  // Page file use is mentioned above a quarter: with 4 GiB in total, 1.5 GiB is shown and exactly
  // 1 GiB is not. The zero test keeps the line out when there is no page file.
  if (in.swap_total != 0 &&
      static_cast<double>(in.swap_used) > static_cast<double>(in.swap_total) / 4) {
    f.evidence.push_back(core::format_bytes(in.swap_used) + " pushed out to the page file");
  }
  for (size_t i = 0; i < largest.size() && i < 3; ++i) {
    f.evidence.push_back(largest[i]->name + ": " + core::format_bytes(largest[i]->mem));
  }
  // The list arrives largest first, so its head is the app to name, and the key ties the finding
  // to that group.
  if (!largest.empty()) {
    f.fixes.push_back("Close " + largest.front()->name + " or other large apps you're not using.");
    f.group_key = largest.front()->key;
  }
  if (in.mem_total < kTightMemory) {
    f.fixes.push_back(core::format_bytes(in.mem_total) +
                      " of RAM is tight for Windows 11 with a modern browser. 16 GB is the "
                      "comfortable minimum.");
  }
  f.action = "open_apps";
  out.push_back(std::move(f));
}

void add_memory(const Context& c, std::vector<Finding>& out) {
  // Without a total there is no ratio, and the division below would be by zero.
  if (c.in.mem_total == 0) return;
  const double ratio = static_cast<double>(c.in.mem_used) / static_cast<double>(c.in.mem_total);
  std::vector<const logic::AppGroup*> largest = by_memory(c.in.groups);
  if (ratio < kMemoryPressure) {
    // Just the largest app is tested, so at most one memory_hog appears even when two apps would
    // pass both limits.
    if (!largest.empty()) add_memory_hog(c, *largest.front(), out);
  } else {
    add_memory_pressure(c, ratio, largest, out);
  }
}

void add_disk_full(const Context& c, std::vector<Finding>& out) {
  for (const DriveInfo& d : c.in.drives) {
    if (d.total == 0) continue;
    const double free_share = static_cast<double>(d.available) / static_cast<double>(d.total);
    // Skipping needs both limits met. 11 GiB free of 120 GiB is 9% and is reported for its share;
    // 9 GiB free of 64 GiB is 14% and is reported for its size.
    if (d.available >= kFullDriveFree && free_share >= kFullDriveShare) continue;
    // Drops trailing backslashes, so "C:\" becomes "C:". For a mount of backslashes alone, npos +
    // 1 wraps to 0 and the name is empty.
    std::string name = d.mount.substr(0, d.mount.find_last_not_of('\\') + 1);
    // The system drive scores 65, or 85 with under 5% free. Other drives stay at 30 however full
    // they are.
    uint32_t score = d.is_system ? (free_share < kCriticalDriveShare ? 85 : 65) : 30;
    Finding f = new_scored_finding(
        "disk_full", score, "Your " + name + " drive is almost full",
        d.is_system ? "Windows needs free space on C: for updates, the page file and temporary "
                      "files. Below about 10 GB, things slow down and updates fail."
                    : "This drive is nearly out of space.");
    f.evidence.push_back(core::format_bytes(d.available) + " free of " +
                         core::format_bytes(d.total) + " (" + percent_text(free_share * 100) + ")");
    f.fixes.emplace_back("Open Storage to see what's taking the space.");
    f.action = "open_storage";
    out.push_back(std::move(f));
  }
}

void add_disk_busy(const Context& c, std::vector<Finding>& out) {
  if (c.samples < 3) return;
  for (const auto& [g, s] : c.apps) {
    if (s->disk_bps < kBusyDiskRate) continue;
    // The part that comes from the rate is capped at 30, so a very fast drive cannot push the
    // score past 70, or past 85 when Windows is on a hard drive.
    uint32_t score = std::min<uint32_t>(score_from(s->disk_bps / kMiB), 30) + (c.hdd ? 55 : 40);
    Finding f = new_scored_finding("disk_busy", score,
                                   g->name + " is constantly reading and writing the disk",
                                   "Other apps have to wait for the disk while this runs.");
    f.evidence.push_back("Averaged " + core::format_bytes(whole_bytes(s->disk_bps)) +
                         "/s over the last " + c.span);
    // A note replaces the general summary, and its tip goes in ahead of the hard drive advice.
    if (auto note = note_for(g->key)) {
      f.summary = std::string(note->what);
      f.fixes.emplace_back(note->tip);
      f.transient = note->transient;
    }
    if (c.hdd) {
      f.fixes.emplace_back(
          "Windows is on a hard drive, which makes disk-heavy work very noticeable. An SSD is the "
          "single biggest speed-up for this PC.");
    }
    f.group_key = g->key;
    out.push_back(std::move(f));
  }
}

void add_system_hdd(const Context& c, std::vector<Finding>& out) {
  if (!c.hdd) return;
  Finding f = new_scored_finding(
      "system_hdd", 50, "Windows is installed on a hard drive",
      "Spinning hard drives are 20\u201350\u00D7 slower than SSDs for the small reads Windows does "
      "constantly. Boot, app launches and updates all feel slow.");
  f.fixes.emplace_back(
      "Move Windows to an SSD. Even an inexpensive SATA SSD transforms an older PC.");
  out.push_back(std::move(f));
}

void add_low_ram(const Context& c, std::vector<Finding>& out) {
  if (c.in.mem_total == 0 || c.in.mem_total >= kLowMemory) return;
  // Reads the findings made so far, which works because add_memory stands earlier in kRules. A PC
  // already told that its memory is full is not also told that it has little.
  if (std::any_of(out.begin(), out.end(),
                  [](const Finding& f) { return f.id == "memory_pressure"; })) {
    return;
  }
  Finding f =
      new_scored_finding("low_ram", 38, "Only " + core::format_bytes(c.in.mem_total) + " of RAM",
                         "Windows 11 plus a browser uses most of that on its own.");
  f.fixes.emplace_back("Upgrading to 16 GB is usually cheap and makes a large difference.");
  out.push_back(std::move(f));
}

void add_uptime(const Context& c, std::vector<Finding>& out) {
  if (c.in.uptime_secs < kWeekSecs) return;
  const uint64_t days = c.in.uptime_secs / kDaySecs;
  // One point for each day on top of 20: 7 days score 27 and 19 days score 39, then it stays at
  // 40.
  Finding f =
      new_scored_finding("uptime", days < 20 ? static_cast<uint32_t>(days) + 20 : 40,
                         "Your PC hasn't restarted in " + std::to_string(days) + " days",
                         "Memory leaks, stuck updates and leftover processes build up over time.");
  f.fixes.emplace_back(
      "Use Restart, not Shut down. With Fast Startup on, Shut down doesn't fully reset Windows.");
  out.push_back(std::move(f));
}

void add_startup(const Context& c, std::vector<Finding>& out) {
  if (!c.in.startup_present || c.in.startup_enabled <= kStartupItems) return;
  // The cap keeps 3 * items from overflowing on an absurd count, and the check above keeps the
  // subtraction of 4 from going below zero. 8 items score 20, and 18 or more reach the limit of
  // 50. The title still shows the full count.
  const uint64_t items = std::min<uint64_t>(c.in.startup_enabled, 100);
  Finding f =
      new_scored_finding("startup", static_cast<uint32_t>(std::min<uint64_t>(3 * items - 4, 50)),
                         std::to_string(c.in.startup_enabled) + " programs start automatically",
                         "Each one adds to boot time and keeps running in the background.");
  f.fixes.emplace_back(
      "Turn off the ones you don't need right away in Startup. You can still open them yourself.");
  f.action = "open_startup";
  out.push_back(std::move(f));
}

// Its score of 0 would sort it last, so the caller inserts it after sorting. With fewer than three
// snapshots it reports that data is still being gathered, as the CPU and disk hog rules have not
// judged anything yet.
Finding all_clear(const Context& c) {
  Finding f = new_scored_finding("all_clear", 0, "Nothing is slowing your PC down right now", "");
  if (c.samples >= 3) {
    f.summary = "Over the last " + c.span + ", no app has hogged the CPU, memory or disk.";
    f.evidence.push_back("CPU averaged " + percent_text(c.average));
  } else {
    f.summary = "Still gathering data. Give it a few more seconds.";
  }
  if (c.in.mem_total != 0) {
    f.evidence.push_back("Memory " +
                         percent_text(static_cast<double>(c.in.mem_used) /
                                      static_cast<double>(c.in.mem_total) * 100) +
                         " used");
  }
  return f;
}

using Rule = void (*)(const Context&, std::vector<Finding>&);

// In this order: equal scores keep it.
constexpr Rule kRules[] = {add_cpu_hogs,  add_cpu_saturated, add_memory,
                           add_disk_full, add_disk_busy,     add_system_hdd,
                           add_low_ram,   add_uptime,        add_startup};

bool system_drive_is_hdd(const std::vector<DriveInfo>& drives) {
  // The first drive marked as the system drive decides. When none is marked the answer is false,
  // so no hard drive advice is given.
  auto it =
      std::find_if(drives.begin(), drives.end(), [](const DriveInfo& d) { return d.is_system; });
  return it != drives.end() && lower_ascii(it->kind) == "hdd";
}

}  // namespace

std::vector<Finding> build_system_findings(const SystemFindingInputs& in) {
  // A window of 0 is raised to 1, so the averages below look at one snapshot at least.
  const uint64_t window = std::max<uint64_t>(in.window, 1);
  Context c{in};
  c.samples = std::min<uint64_t>(window, in.snapshots.size());
  // The time the samples cover, for the texts: 3 samples at 3 seconds each make 9 seconds.
  c.span = duration_text(static_cast<double>(c.samples) * in.interval_secs);
  // Must be complete before apps is filled, since the entries of apps point at its elements.
  c.stats = logic::recent_app_stats(in.snapshots, window);
  c.apps.reserve(in.groups.size());
  for (const logic::AppGroup& g : in.groups) {
    auto s = c.stats.find(g.key);
    if (s != c.stats.end()) c.apps.push_back({&g, &s->second});
  }
  c.average = logic::recent_cpu_average(in.snapshots, window);
  c.hdd = system_drive_is_hdd(in.drives);

  std::vector<Finding> out;
  for (Rule rule : kRules) rule(c, out);
  if (out.size() >= 2) sort_findings(out);
  // Comes after the sort so that it stays at the head. The list need not be empty here: findings
  // that any_felt does not accept remain below the all-clear.
  if (!any_felt(out)) out.insert(out.begin(), all_clear(c));
  return out;
}

}  // namespace trovik::diag
