/*
 * Looks for trouble in two sources, the monitor's counter samples and the cached health report.
 * The load rules share one Window over the newest samples, and the health rules each read their
 * own list in the report; a rule whose threshold is not met adds nothing. add_load_health_findings
 * joins the two groups, load first, and merge_load_findings folds a slow disk into a busy-disk
 * finding already listed before it appends the rest.
 */
#include "diag/health_findings.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/numbers.h"
#include "base/utf8.h"
#include "core/log.h"
#include "logic/classify.h"
#include "logic/names.h"

namespace trovik::diag {
namespace {

constexpr double kBusyDisk = 20;       // percent busy for a latency to count
constexpr double kSlowDiskMs = 50;     // mean latency
constexpr double kBusyProcessor = 50;  // percent load for a speed to count
constexpr double kSlowedDown = 70;     // mean percent of normal speed
// Also what keeps mean() from dividing by zero. A window of 3 passes, as long intervals give, can
// never reach it, so the disk and processor rules stay silent there.
constexpr size_t kMinValues = 5;       // latencies or speeds ("more than four")
// At 3 seconds between passes this is the first minute of samples.
constexpr size_t kMinNetSamples = 20;
constexpr double kMiBytes = 1048576;
// 2621440 bytes per second.
constexpr double kBusyNetwork = 2.5 * kMiBytes;
constexpr uint64_t kSlowBootMs = 120000;
constexpr uint64_t kBootAgeLimit = 2592000;  // 30 days
constexpr uint64_t kCrashesToReport = 2;     // more than this many events
constexpr size_t kCrashEvidence = 4;

// Processes known to sync or download a lot: stem and name, in the order
// they are named. Equal names follow each other, so they are named once.
constexpr std::pair<std::string_view, std::string_view> kSyncApps[] = {
    {"onedrive", "OneDrive"},          {"dropbox", "Dropbox"},
    {"googledrivefs", "Google Drive"}, {"steam", "Steam"},
    {"steamwebhelper", "Steam"},       {"epicgameslauncher", "Epic Games Launcher"},
    {"battle.net", "Battle.net"},      {"eadesktop", "EA app"},
    {"qbittorrent", "qBittorrent"},    {"utorrent", "uTorrent"},
    {"bittorrent", "BitTorrent"},      {"backgroundtransferhost", "Microsoft Store downloads"},
    {"icloudckks", "iCloud"},          {"idrive", "IDrive"},
    {"backblaze", "Backblaze"},        {"bzbui", "Backblaze"},
};

// ---- reading the health report: a member of another type counts as absent

// Only non-negative integers are read.
std::optional<uint64_t> whole_at(const Json& object, const char* key) {
  const Json* v = json_member(object, key);
  // True for signed and unsigned integers alike; a fraction such as 3.0 is a float and counts as
  // absent.
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Read as unsigned first, so that values above the signed 64-bit maximum keep their size.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  const int64_t n = v->get<int64_t>();
  return n < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(n));
}

// Makes a missing count and a real 0 look the same; callers that must tell them apart use
// whole_at.
uint64_t count_at(const Json& object, const char* key) { return whole_at(object, key).value_or(0); }

const Json& list_at(const Json& object, const char* key) {
  // Static, because the function returns a reference that has to outlive the call. A list that is
  // found is returned as a reference into `object`, which must stay alive while the list is read.
  static const Json kEmpty = Json::array();
  const Json* v = json_member(object, key);
  return v && v->is_array() ? *v : kEmpty;
}

// `values` must not be empty; the callers check kMinValues first.
double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    // Tests the text so far, not the position, so empty parts at the front bring no separator.
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// ---- load findings, over the newest entries of the counter ring

struct Window {
  // These point into the counter ring and hold only while the ring is unchanged, which the monitor
  // lock ensures for the overview.
  std::deque<logic::SystemSample>::const_iterator begin, end;
  size_t size = 0;
  std::string span;
};

Window window_of(const LoadFindingInputs& in) {
  // Limits the window to what the ring holds, so that the start below cannot fall before its first
  // sample.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(in.window, in.samples.size()));
  Window w{in.samples.end() - static_cast<std::ptrdiff_t>(n), in.samples.end(), n, ""};
  // The span tells the time really covered, not the time asked for: 40 samples at 3 seconds are
  // 120 seconds, "2 minutes", even when the window is 100.
  w.span = duration_text(static_cast<double>(n) * in.interval_secs);
  return w;
}

void add_disk_latency(const LoadFindingInputs&, const Window& w, std::vector<Finding>& out) {
  std::vector<double> latencies;
  for (auto it = w.begin; it != w.end; ++it) {
    // Latency on a nearly idle disk says little, so only samples at 20 percent busy or more count.
    // A sample lacking either value is skipped.
    if (it->disk_ms && it->disk_busy && *it->disk_busy >= kBusyDisk) {
      latencies.push_back(*it->disk_ms);
    }
  }
  if (latencies.size() < kMinValues) return;
  const double ms = mean(latencies);
  // Negated so that a NaN mean gives no finding.
  if (!(ms >= kSlowDiskMs)) return;
  // Starts at 35, just above the low band, and gains 1 for each 5 ms over the limit: 100 ms gives
  // 45, and from 225 ms on it stays at 70.
  Finding f =
      new_scored_finding("disk_latency", score_from(35 + std::min((ms - kSlowDiskMs) / 5, 35.0)),
                         "Your disk is slow to respond",
                         "Reads and writes took " + whole_text(ms) +
                             " ms on average while the disk was busy over "
                             "the last " +
                             w.span + ". Apps wait for every one of them.");
  f.evidence.emplace_back("Under 10 ms is normal for an SSD, under 25 ms for a hard drive.");
  f.fixes.emplace_back("See which app is reading or writing the most in Apps (sort by Disk).");
  f.fixes.emplace_back(
      "If this happens even when little is running, the drive may be failing or nearly full. "
      "Back up your files.");
  f.fixes.emplace_back(
      "Moving Windows to an SSD is the biggest speed-up a PC with a hard drive can get.");
  f.action = "open_apps";
  out.push_back(std::move(f));
}

void add_cpu_throttled(const LoadFindingInputs& in, const Window& w, std::vector<Finding>& out) {
  std::vector<double> speeds;
  for (auto it = w.begin; it != w.end; ++it) {
    // A processor with little to do may lower its speed to save power, so only samples under load
    // show a real slowdown.
    if (it->cpu_perf && it->cpu >= kBusyProcessor) speeds.push_back(*it->cpu_perf);
  }
  if (speeds.size() < kMinValues) return;
  const double speed = mean(speeds);
  if (!(speed <= kSlowedDown)) return;
  // A mean of 70 percent scores 40 and 50 percent scores 50; at 10 percent or less the score stops
  // at 70.
  Finding f = new_scored_finding("cpu_throttled",
                                 score_from(40 + std::min((kSlowedDown - speed) * 0.5, 30.0)),
                                 "Your processor is running slowed down",
                                 "While the PC was busy it ran at " + whole_text(speed) +
                                     "% of its normal speed, so everything takes longer.");
  const std::string plan = json_text(in.health, "powerPlan");
  if (!plan.empty()) f.evidence.push_back("Power plan: " + plan);
  const Json* battery = json_member(in.health, "onBattery");
  // Anything but a JSON true, a missing member included, counts as not on battery, which leaves
  // out the charger advice.
  const bool on_battery = battery && battery->is_boolean() && battery->get<bool>();
  if (on_battery) {
    f.evidence.emplace_back("Running on battery");
    f.fixes.emplace_back("Plug in the charger. Laptops slow the processor down on battery.");
  }
  f.fixes.emplace_back("Set Power mode to Best performance in Settings \u2192 Power & battery.");
  f.fixes.emplace_back(
      "Heat also makes processors slow themselves down. Keep the vents clear and the fans free "
      "of dust.");
  f.action = "tool:power_settings";
  out.push_back(std::move(f));
}

// The names of the running syncing and downloading apps, in table order.
std::vector<std::string> sync_apps_running(const std::vector<logic::ProcessSample>& processes) {
  std::vector<std::string> stems;
  stems.reserve(processes.size());
  // The table is searched by exact comparison and its stems are lower case, so a match depends on
  // exe_stem giving the same form.
  for (const logic::ProcessSample& p : processes) stems.push_back(logic::exe_stem(p.name));
  std::vector<std::string> names;
  for (const auto& [stem, name] : kSyncApps) {
    if (std::find(stems.begin(), stems.end(), stem) == stems.end()) continue;
    // Comparing with the last name is enough because of the table order: steam and steamwebhelper
    // together give one "Steam".
    if (names.empty() || names.back() != name) names.emplace_back(name);
  }
  return names;
}

void add_network_busy(const LoadFindingInputs& in, const Window& w, std::vector<Finding>& out) {
  if (w.size < kMinNetSamples) return;
  double sum = 0;
  // Quiet samples count too, so a short burst is averaged down over the whole window.
  for (auto it = w.begin; it != w.end; ++it) sum += it->net_bps;
  const double rate = sum / static_cast<double>(w.size);
  if (!(rate >= kBusyNetwork)) return;
  // Whole MiB per second above 2.5 are added to 25: a rate of 12.5 scores 35 and is felt, while
  // 17.5 or more stays at 40. Limiting the addend before the sum also rules out overflow.
  Finding f = new_scored_finding(
      "network_busy", 25 + std::min<uint32_t>(score_from(rate / kMiBytes - 2.5), 15),
      "Your internet connection is busy",
      core::format_bytes(whole_bytes(rate)) + "/s on average over the last " + w.span +
          ". Web pages, downloads and calls can feel slow while it lasts.");
  const std::vector<std::string> names = sync_apps_running(in.processes);
  if (names.empty()) {
    f.fixes.emplace_back(
        "Windows Update and app stores often download in the background. It usually finishes on "
        "its own.");
  } else {
    f.evidence.push_back("Running now and known to sync or download a lot: " + joined(names, ", "));
    f.fixes.push_back("Pause " + joined(names, " or ") + " until you're done, or let it finish.");
  }
  f.transient = true;
  f.action = "open_apps";
  out.push_back(std::move(f));
}

// ---- health findings

void add_slow_boot(const Json& report, uint64_t now, std::vector<Finding>& out) {
  const Json& boots = list_at(report, "boots");
  if (boots.empty()) return;
  // The newest measurement; a later entry wins a tie.
  const Json* last = &boots.front();
  for (const Json& boot : boots) {
    // An entry without a usable "ts" counts as 0 here, so any entry with a later time beats it.
    if (count_at(boot, "ts") >= count_at(*last, "ts")) last = &boot;
  }
  const uint64_t ms = count_at(*last, "ms");
  const std::optional<uint64_t> ts = whole_at(*last, "ts");
  // A missing time makes the age the whole Unix time, far over the limit on a clock that is set,
  // so an undated start is not reported. A time in the future gives age 0 instead of wrapping
  // around.
  const uint64_t age = !ts ? now : (*ts > now ? 0 : now - *ts);
  // A start of exactly 120000 ms is reported; one exactly 30 days old is not.
  if (ms < kSlowBootMs || age >= kBootAgeLimit) return;
  const uint64_t seconds = ms / 1000;
  // The check above guarantees at least 120 seconds, so the subtraction cannot wrap. 120 seconds
  // scores 30, 180 scores 36, and from 370 on the score is 55.
  Finding f = new_scored_finding(
      "slow_boot", static_cast<uint32_t>(30 + std::min<uint64_t>((seconds - 120) / 10, 25)),
      "Your PC took " + duration_text(static_cast<double>(seconds)) + " to start",
      "That's the last start Windows measured, from power on until the desktop was ready to "
      "use. Under a minute is typical with an SSD.");
  f.fixes.emplace_back("Turn off apps you don't need at sign-in in Startup.");
  f.action = "open_startup";
  out.push_back(std::move(f));
}

// Only the kinds that happened are named: 3 crashes and 1 hang read "crashed 3 times, stopped
// responding once" after the app's name.
std::string failures_text(const CrashingApp& a) {
  std::vector<std::string> parts;
  if (a.crashes > 0) parts.push_back("crashed " + times_text(a.crashes));
  if (a.hangs > 0) parts.push_back("stopped responding " + times_text(a.hangs));
  return logic::display_name(a.app) + ": " + joined(parts, ", ");
}

void add_app_crashes(const Json& report, std::vector<Finding>& out) {
  std::vector<CrashingApp> apps = crashing_apps(list_at(report, "apps"));
  if (apps.empty()) return;
  auto total = [](const CrashingApp& a) { return saturating_add(a.crashes, a.hangs); };
  // The worst app goes first, since it gives the title and the score; apps with equal totals keep
  // the report's order.
  std::stable_sort(apps.begin(), apps.end(), [&total](const CrashingApp& a, const CrashingApp& b) {
    return total(a) > total(b);
  });
  const CrashingApp& first = apps.front();
  const uint64_t events = total(first);
  // crashing_apps keeps no app without failures, so the last case means hangs alone.
  const char* verb = first.crashes > 0 && first.hangs > 0 ? "crashed or froze"
                     : first.crashes > 0                  ? "crashed"
                                                          : "froze";
  // The product is limited before it can overflow. 3 events give 25 + 9 = 34, still low and not
  // felt; 4 give 37, and 9 or more give 50.
  const uint64_t weight = events > UINT64_MAX / 3 ? UINT64_MAX : 3 * events;
  Finding f = new_scored_finding(
      "app_crashes", static_cast<uint32_t>(25 + std::min<uint64_t>(weight, 25)),
      logic::display_name(first.app) + " " + verb + " " + std::to_string(events) +
          " times this week",
      "Windows logged it each time. An app that keeps failing often needs an update or a "
      "reinstall.");
  // The title names one app, but the evidence lists up to four, the first among them.
  const size_t shown = std::min(apps.size(), kCrashEvidence);
  for (size_t i = 0; i < shown; ++i) f.evidence.push_back(failures_text(apps[i]));
  f.fixes.emplace_back("Update the app, or uninstall and install it again.");
  f.fixes.emplace_back("Reliability Monitor shows each crash with details.");
  f.action = "tool:reliability";
  out.push_back(std::move(f));
}

void add_drive_health(const Json& report, std::vector<Finding>& out) {
  // Each troubled drive gets its own finding, so several in the list can share the id
  // "drive_health".
  for (const Json& drive : list_at(report, "drives")) {
    const std::string health = json_text(drive, "health");
    const std::string status = json_text(drive, "status");
    const std::string word = lower_ascii(health);
    // The health word is compared in lower case, but the status text must contain the phrase
    // exactly as spelled here. The status alone is enough: a drive called healthy still counts as
    // failing with it.
    const bool failing =
        word == "unhealthy" || status.find("Predictive Failure") != std::string::npos;
    if (!failing && word != "warning") continue;
    std::string name = json_text(drive, "name");
    if (name.empty()) name = "drive";
    // Both scores lie in the high band; a failing drive ranks above one that only warns.
    Finding f = new_scored_finding(
        "drive_health", failing ? 85 : 60, name + " is reporting problems",
        "The drive itself says it isn't healthy. Failing drives get slow before they stop "
        "working.");
    f.evidence.push_back("Health: " + health + (status.empty() ? "" : " (" + status + ")"));
    f.fixes.emplace_back("Back up your files now.");
    f.fixes.emplace_back("Then plan to replace the drive.");
    f.action = "tool:disk_management";
    out.push_back(std::move(f));
  }
}

}  // namespace

std::vector<Finding> load_findings(const LoadFindingInputs& in) {
  std::vector<Finding> out;
  const Window w = window_of(in);
  // The order of the rules matters for ties, because the later sort keeps equal scores as they
  // were appended.
  add_disk_latency(in, w, out);
  add_cpu_throttled(in, w, out);
  add_network_busy(in, w, out);
  return out;
}

std::vector<CrashingApp> crashing_apps(const Json& apps) {
  std::vector<CrashingApp> out;
  if (!apps.is_array()) return out;
  for (const Json& entry : apps) {
    CrashingApp a{json_text(entry, "app"), count_at(entry, "crashes"), count_at(entry, "hangs")};
    // The two kinds count together: 2 crashes alone are left out, 2 crashes and 1 hang are kept.
    // The saturating sum keeps huge counts from wrapping to a small total.
    if (a.app.empty() || saturating_add(a.crashes, a.hangs) <= kCrashesToReport) continue;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<Finding> health_findings(const Json& report, uint64_t now) {
  std::vector<Finding> out;
  if (!report.is_object()) return out;
  add_slow_boot(report, now, out);
  add_app_crashes(report, out);
  add_drive_health(report, out);
  return out;
}

void merge_load_findings(std::vector<Finding>& findings, std::vector<Finding> more) {
  // The inner lambda holds a view of the id, which is fine for the literals passed below but would
  // dangle with a temporary string.
  auto is_id = [](std::string_view id) { return [id](const Finding& f) { return f.id == id; }; };
  auto latency = std::find_if(more.begin(), more.end(), is_id("disk_latency"));
  auto busy = std::find_if(findings.begin(), findings.end(), is_id("disk_busy"));
  // Without a disk_busy to join, the latency finding stays in `more` and is appended as its own
  // entry.
  if (latency != more.end() && busy != findings.end()) {
    busy->evidence.push_back(latency->summary);
    // The score can only rise: a busy disk at 50 stays there beside a latency of 45, and goes to
    // 60 beside one of 60. set_score renews the level with it.
    set_score(*busy, std::max(busy->score, latency->score));
    // Must come last, as erasing invalidates `latency`. Only its summary and score live on; its
    // own evidence and fixes go with it.
    more.erase(latency);
  }
  append_findings(findings, std::move(more));
}

void add_load_health_findings(const FindingContext& c, std::vector<Finding>& findings) {
  const logic::MonitorState& m = c.monitor;
  std::vector<Finding> more =
      load_findings({m.system_samples, c.window, c.interval_secs, m.proc_samples, c.health});
  // The monitor's own clock wins when it has one; otherwise the system time is used.
  const uint64_t now = m.clock ? m.clock->unix_now() : core::unix_now();
  std::vector<Finding> health = health_findings(c.health, now);
  // Joined into one group first, so that a felt health finding and a felt load finding remove
  // "all_clear" in the same step.
  more.insert(more.end(), std::make_move_iterator(health.begin()),
              std::make_move_iterator(health.end()));
  merge_load_findings(findings, std::move(more));
}

}  // namespace trovik::diag
