/*
 * Pins the thresholds, scores and wording of findings drawn from load counters and from the cached
 * health report. load_findings reads a window of samples, health_findings reads the report's
 * boots, apps and drives against a given time, and merge_load_findings joins load results to a
 * list that already exists. The last tests send counters and reports through the whole overview,
 * where folding, sorting and the fate of all_clear show in the finished answer. Load carries the
 * ring, processes and health that a test fills before it asks for findings.
 */
#include "diag/health_findings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "app_state.h"
#include "common/test_support.h"
#include "overview.h"
#include "scene.h"

namespace trovik::diag {
namespace {

using test::finding_ids;
using test::FixedClock;
using test::kMiB;
using test::Scene;
using test::with_id;

// Boot ages are counted back from this value, and the overview tests put it in their FixedClock,
// so no result depends on the day the tests run.
constexpr uint64_t kNow = 1765000000;

// Sets the disk readings only. The other readings stay at their defaults, so a test can watch one
// rule at a time; the helpers below do the same for their own fields.
logic::SystemSample disk(float ms, float busy) {
  logic::SystemSample s;
  s.disk_ms = ms;
  s.disk_busy = busy;
  return s;
}

// A perf of nullopt stands for a sample without a speed reading, which is different from a reading
// of 0.
logic::SystemSample processor(float load, std::optional<float> perf) {
  logic::SystemSample s;
  s.cpu = load;
  s.cpu_perf = perf;
  return s;
}

logic::SystemSample network(double bps) {
  logic::SystemSample s;
  s.net_bps = bps;
  return s;
}

// The load findings of a counter ring, with the window and interval of the
// default 3-second sampling.
struct Load {
  std::deque<logic::SystemSample> ring;
  std::vector<logic::ProcessSample> processes;
  Json health = Json::object();
  // 100 samples at 3 seconds each cover five minutes.
  uint64_t window = 100;

  std::vector<Finding> findings() const {
    // The input is put together anew on each call, so a test may change the window, health or
    // processes and ask the same Load again.
    return load_findings({ring, window, 3, processes, health});
  }
  // More than one match fails the test, yet the first is still returned so that the remaining
  // checks run. Callers that dereference the result directly need the rule to have fired, as a
  // missing finding comes back as nullopt.
  std::optional<Finding> only(const std::string& id) const {
    std::vector<Finding> found = with_id(findings(), id);
    EXPECT_LE(found.size(), 1u);
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  // Adds to the list and doesn't replace it, so a test that wants a fresh set of processes has to
  // clear the old one first.
  void running(std::initializer_list<const char*> names) {
    for (const char* name : names) processes.push_back({.name = name});
  }
};

// Keeps "no finding" apart from a score of 0, so a single comparison covers both presence and
// value.
std::optional<uint32_t> score_of(const std::optional<Finding>& f) {
  return f ? std::optional<uint32_t>(f->score) : std::nullopt;
}

// ---- disk_latency ---------------------------------------------------------

TEST(LoadFindings, DiskLatencyNeedsFiveBusySamplesAveragingFiftyMs) {
  struct Case {
    const char* what;
    std::vector<logic::SystemSample> samples;
    std::optional<uint32_t> score;
  } cases[] = {
      {"mean 53", {disk(40, 50), disk(45, 50), disk(50, 50), disk(60, 50), disk(70, 50)}, 35},
      {"four values", {disk(40, 50), disk(45, 50), disk(50, 50), disk(60, 50)}, std::nullopt},
      {"one below 20 % busy",
       {disk(99, 50), disk(99, 50), disk(99, 50), disk(99, 50), disk(99, 19.9f)},
       std::nullopt},
      {"busy exactly 20 %",
       {disk(50, 20), disk(50, 20), disk(50, 20), disk(50, 20), disk(50, 20)},
       35},
      {"mean just under 50",
       {disk(50, 90), disk(50, 90), disk(50, 90), disk(50, 90), disk(49.9f, 90)},
       std::nullopt},
      {"mean 100", {disk(100, 90), disk(100, 90), disk(100, 90), disk(100, 90), disk(100, 90)}, 45},
      {"mean 224", {disk(224, 90), disk(224, 90), disk(224, 90), disk(224, 90), disk(224, 90)}, 69},
      {"mean 225", {disk(225, 90), disk(225, 90), disk(225, 90), disk(225, 90), disk(225, 90)}, 70},
      {"mean 5000",
       {disk(5000, 90), disk(5000, 90), disk(5000, 90), disk(5000, 90), disk(5000, 90)},
       70},
  };
  for (const Case& c : cases) {
    Load l;
    l.ring.assign(c.samples.begin(), c.samples.end());
    l.ring.push_back(network(0));  // no latency: not counted, but part of the span
    EXPECT_EQ(score_of(l.only("disk_latency")), c.score) << c.what;
  }

  Load l;
  // The mean is (40 + 45 + 50 + 60 + 70) / 5 = 53, and five samples at 3 seconds make the 15
  // seconds named in the summary.
  for (float ms : {40.0f, 45.0f, 50.0f, 60.0f, 70.0f}) l.ring.push_back(disk(ms, 50));
  Finding f = *l.only("disk_latency");
  EXPECT_EQ(f.title, "Your disk is slow to respond");
  EXPECT_EQ(f.summary,
            "Reads and writes took 53 ms on average while the disk was busy over the last 15 "
            "seconds. Apps wait for every one of them.");
  EXPECT_EQ(f.evidence,
            std::vector<std::string>{"Under 10 ms is normal for an SSD, under 25 ms for a hard "
                                     "drive."});
  EXPECT_EQ(f.fixes.size(), 3u);
  EXPECT_EQ(f.action, "open_apps");
  EXPECT_FALSE(f.group_key);
  EXPECT_FALSE(f.transient);
  EXPECT_EQ(f.level, "medium");
}

TEST(LoadFindings, OnlyTheWindowCounts) {
  Load l;
  for (int i = 0; i < 5; ++i) l.ring.push_back(disk(150, 90));  // older than the window
  for (int i = 0; i < 5; ++i) l.ring.push_back(disk(10, 90));
  l.window = 5;
  // The newest five samples average 10 ms, far below the limit, so the slow ones before them must
  // have been left out.
  EXPECT_TRUE(l.findings().empty());
  l.window = 10;
  // With all ten in the window the mean is (5 × 150 + 5 × 10) / 10 = 80, which scores 25 + 80 / 5
  // = 41.
  EXPECT_EQ(score_of(l.only("disk_latency")), 41u);  // mean 80
}

// ---- cpu_throttled --------------------------------------------------------

TEST(LoadFindings, CpuThrottledAtSeventyPercentSpeedOrBelow) {
  struct Case {
    float perf;
    float load;
    size_t n;
    std::optional<uint32_t> score;
  } cases[] = {
      {70, 60, 5, 40},
      {70.5f, 60, 5, std::nullopt},
      {40, 60, 5, 55},
      {10, 60, 5, 70},
      {0, 60, 5, 70},
      {69, 50, 5, 40},
      {50, 49.9f, 5, std::nullopt},
      {50, 90, 4, std::nullopt},
      {120, 90, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    Load l;
    for (size_t i = 0; i < c.n; ++i) l.ring.push_back(processor(c.load, c.perf));
    // In the case with four readings this one would make the fifth if it counted, so the missing
    // finding there shows that it is skipped.
    l.ring.push_back(processor(99, std::nullopt));  // busy, but no speed reading
    EXPECT_EQ(score_of(l.only("cpu_throttled")), c.score) << c.perf << " " << c.load << " " << c.n;
  }
}

TEST(LoadFindings, CpuThrottledNamesThePowerPlanAndTheBattery) {
  Load l;
  // The fraction is there to show the rounding: 45.4 appears as 45% in the summary.
  for (int i = 0; i < 5; ++i) l.ring.push_back(processor(80, 45.4f));
  Finding plain = *l.only("cpu_throttled");
  EXPECT_EQ(plain.title, "Your processor is running slowed down");
  EXPECT_EQ(plain.summary,
            "While the PC was busy it ran at 45% of its normal speed, so everything takes longer.");
  EXPECT_TRUE(plain.evidence.empty());
  EXPECT_EQ(plain.fixes,
            (std::vector<std::string>{
                "Set Power mode to Best performance in Settings \u2192 Power & battery.",
                "Heat also makes processors slow themselves down. Keep the vents clear and the "
                "fans free of dust."}));
  EXPECT_EQ(plain.action, "tool:power_settings");

  l.health = {{"powerPlan", "Power saver"}, {"onBattery", true}};
  Finding laptop = *l.only("cpu_throttled");
  EXPECT_EQ(laptop.evidence,
            (std::vector<std::string>{"Power plan: Power saver", "Running on battery"}));
  // Running on battery brings the number of fixes from two to three, and the charger advice goes
  // first.
  ASSERT_EQ(laptop.fixes.size(), 3u);
  EXPECT_EQ(laptop.fixes[0], "Plug in the charger. Laptops slow the processor down on battery.");

  // Ill-typed members count as absent.
  l.health = {{"powerPlan", 7}, {"onBattery", "true"}};
  EXPECT_TRUE(l.only("cpu_throttled")->evidence.empty());
}

// ---- network_busy ---------------------------------------------------------

TEST(LoadFindings, NetworkBusyFromTwentySamplesAtTwoAndAHalfMiB) {
  struct Case {
    size_t n;
    double bps;
    std::optional<uint32_t> score;
  } cases[] = {
      {19, 100 * kMiB, std::nullopt}, {20, 2.5 * kMiB, 25}, {20, 2.5 * kMiB - 1, std::nullopt},
      {20, 3.49 * kMiB, 25},          {20, 3.5 * kMiB, 26}, {20, 17.5 * kMiB, 40},
      {300, 900 * kMiB, 40},
  };
  for (const Case& c : cases) {
    Load l;
    // Wide enough to take in all samples of the 300 case, which the default of 100 would cut.
    l.window = 300;
    for (size_t i = 0; i < c.n; ++i) l.ring.push_back(network(c.bps));
    EXPECT_EQ(score_of(l.only("network_busy")), c.score) << c.n << " " << c.bps;
  }
}

TEST(LoadFindings, NetworkBusyNamesTheSyncingApps) {
  Load l;
  // Twenty samples are the fewest the rule accepts, and at 3 seconds each they give the 60 seconds
  // in the summary.
  for (int i = 0; i < 20; ++i) l.ring.push_back(network(4 * kMiB));
  Finding quiet = *l.only("network_busy");
  EXPECT_EQ(quiet.title, "Your internet connection is busy");
  EXPECT_EQ(quiet.summary,
            "4 MB/s on average over the last 60 seconds. Web pages, downloads and calls can feel "
            "slow while it lasts.");
  EXPECT_TRUE(quiet.evidence.empty());
  EXPECT_EQ(quiet.fixes, std::vector<std::string>{"Windows Update and app stores often download "
                                                  "in the background. It usually finishes on its "
                                                  "own."});
  EXPECT_TRUE(quiet.transient);
  EXPECT_EQ(quiet.action, "open_apps");

  // Three of these processes belong to Steam, differing in name or letter case, and it is listed
  // once. explorer.exe is not a known downloader and stays out. OneDrive comes before Steam
  // although a Steam process is first in the list.
  l.running({"steamwebhelper.exe", "explorer.exe", "OneDrive.exe", "steam.exe", "Steam.EXE"});
  Finding busy = *l.only("network_busy");
  EXPECT_EQ(busy.evidence, std::vector<std::string>{
                               "Running now and known to sync or download a lot: OneDrive, Steam"});
  EXPECT_EQ(busy.fixes, std::vector<std::string>{
                            "Pause OneDrive or Steam until you're done, or let it finish."});

  // Backblaze's two processes are named once; Steam's helper alone names Steam.
  l.processes.clear();
  // Backblaze runs first here but is named last, so the names follow the rule's own order and not
  // that of the processes. "qbittorrent" is recognised without an .exe ending.
  l.running({"bzbui.exe", "backblaze.exe", "steamwebhelper.exe", "qbittorrent"});
  EXPECT_EQ(l.only("network_busy")->fixes.front(),
            "Pause Steam or qBittorrent or Backblaze until you're done, or let it finish.");
}

TEST(LoadFindings, EmptyRingGivesNothing) {
  Load l;
  EXPECT_TRUE(l.findings().empty());
}

// ---- the health report ----------------------------------------------------

Json boot(Json ts, Json ms) { return Json{{"ts", std::move(ts)}, {"ms", std::move(ms)}}; }

// The expected scores fit 30 plus one for every full 10 seconds beyond 120, capped at 55: 200 s
// gives 30 + 8 = 38, and 400 s would give 58 but stops at 55. The title rounds to the nearest
// minute, so 400.999 s, about 6.7 minutes, reads as 7.
TEST(HealthFindings, SlowBootFromTheNewestMeasurement) {
  struct Case {
    const char* what;
    // The newest entry is picked by its time, not its place, before its length is judged. In "the
    // newest counts" that is the 60-second start in the middle, so the two slow but older ones
    // produce nothing. A start 30 days old or more is ignored; one second less still counts.
    Json boots;
    std::optional<uint32_t> score;
    // With nullptr a finding is expected but its title is not compared.
    const char* title;
  } cases[] = {
      {"119999 ms", Json::array({boot(kNow - kDaySecs, 119999)}), std::nullopt, ""},
      {"120000 ms", Json::array({boot(kNow - kDaySecs, 120000)}), 30,
       "Your PC took 2 minutes to start"},
      {"400 s", Json::array({boot(kNow - kDaySecs, 400999)}), 55,
       "Your PC took 7 minutes to start"},
      {"an hour", Json::array({boot(kNow, 3600000)}), 55, "Your PC took 60 minutes to start"},
      {"31 days ago", Json::array({boot(kNow - 31 * kDaySecs, 400000)}), std::nullopt, ""},
      {"just under 30 days", Json::array({boot(kNow - 30 * kDaySecs + 1, 400000)}), 55, nullptr},
      {"exactly 30 days", Json::array({boot(kNow - 30 * kDaySecs, 400000)}), std::nullopt, ""},
      {"in the future", Json::array({boot(kNow + kDaySecs, 200000)}), 38, nullptr},
      {"the newest counts",
       Json::array({boot(kNow - 2 * kDaySecs, 400000), boot(kNow - kDaySecs, 60000),
                    boot(kNow - 3 * kDaySecs, 400000)}),
       std::nullopt, ""},
      {"a later entry wins a tie",
       Json::array({boot(kNow - kDaySecs, 60000), boot(kNow - kDaySecs, 130000)}), 31, nullptr},
      {"time as text", Json::array({boot("1765000000", 400000)}), std::nullopt, ""},
      {"negative time", Json::array({boot(-5, 400000)}), std::nullopt, ""},
      {"fractional time", Json::array({boot(static_cast<double>(kNow) - 0.5, 400000)}),
       std::nullopt, ""},
      {"fractional ms", Json::array({boot(kNow, 400000.5)}), std::nullopt, ""},
      {"ms as text", Json::array({boot(kNow, "400000")}), std::nullopt, ""},
      {"not an object", Json::array({Json::array({kNow, 400000})}), std::nullopt, ""},
      {"not a list", boot(kNow, 400000), std::nullopt, ""},
      {"empty", Json::array(), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::vector<Finding> found = health_findings(Json{{"boots", c.boots}}, kNow);
    ASSERT_EQ(found.size(), c.score ? 1u : 0u) << c.what;
    if (!c.score) continue;
    EXPECT_EQ(found[0].id, "slow_boot");
    EXPECT_EQ(found[0].score, *c.score) << c.what;
    if (c.title) {
      EXPECT_EQ(found[0].title, c.title) << c.what;
    }
    EXPECT_EQ(found[0].summary,
              "That's the last start Windows measured, from power on until the desktop was ready "
              "to use. Under a minute is typical with an SSD.");
    EXPECT_EQ(found[0].fixes,
              std::vector<std::string>{"Turn off apps you don't need at sign-in in Startup."});
    EXPECT_EQ(found[0].action, "open_startup");
  }
}

Json app(Json name, Json crashes, Json hangs) {
  return Json{{"app", std::move(name)},
              {"crashes", std::move(crashes)},
              {"hangs", std::move(hangs)},
              {"last", kNow}};
}

// The expected scores fit 25 plus 3 for each event, capped at 50: 3 events give 34, 4 give 37, and
// 9 would give 52 but stop at 50. The limit of three applies to a single app, so two apps with two
// events each stay unreported.
TEST(HealthFindings, AppCrashesFromThreeEvents) {
  struct Case {
    Json apps;
    std::optional<uint32_t> score;
    const char* title;
  } cases[] = {
      {Json::array({app("chrome.exe", 2, 1)}), 34,
       "Google Chrome crashed or froze 3 times this week"},
      {Json::array({app("chrome.exe", 2, 0), app("x.exe", 1, 1)}), std::nullopt, ""},
      {Json::array({app("Tool.EXE", 0, 4)}), 37, "Tool froze 4 times this week"},
      {Json::array({app("tool.exe", 9, 0)}), 50, "tool crashed 9 times this week"},
      {Json::array({app("tool.exe", 500, 0)}), 50, "tool crashed 500 times this week"},
      {Json::array({app("tool.exe", UINT64_MAX, 5)}), 50, nullptr},
      {Json::array({app("", 5, 5), app(nullptr, 5, 5), app(7, 5, 5)}), std::nullopt, ""},
      {Json::array({app("tool.exe", "5", 1.5), app("tool.exe", -3, 2)}), std::nullopt, ""},
  };
  // UINT64_MAX crashes plus 5 hangs would wrap round to 4 in 64 bits and score 37. The expected 50
  // therefore demands a sum that does not wrap. Counts given as text, fractions or negative
  // numbers add nothing, which leaves those entries below three.
  for (const Case& c : cases) {
    std::vector<Finding> found = health_findings(Json{{"apps", c.apps}}, kNow);
    ASSERT_EQ(found.size(), c.score ? 1u : 0u) << c.apps;
    if (!c.score) continue;
    EXPECT_EQ(found[0].id, "app_crashes");
    EXPECT_EQ(found[0].score, *c.score) << c.apps;
    if (c.title) {
      EXPECT_EQ(found[0].title, c.title);
    }
  }

  // The totals are a 3, chrome 3, b 5, quiet 2, c 4 and d 3. quiet misses the limit of three, and
  // d, tied with a and chrome but later in the list, is the one that the maximum of four cuts off.
  Json apps = Json::array({app("a.exe", 3, 0), app("chrome.exe", 2, 1), app("b.exe", 0, 5),
                           app("quiet.exe", 1, 1), app("c.exe", 4, 0), app("d.exe", 3, 0)});
  Finding f = health_findings(Json{{"apps", apps}}, kNow).at(0);
  EXPECT_EQ(f.title, "b froze 5 times this week");
  EXPECT_EQ(f.level, "medium");
  EXPECT_EQ(f.summary,
            "Windows logged it each time. An app that keeps failing often needs an update or a "
            "reinstall.");
  // Most events first; equal totals keep the list's order; at most four.
  EXPECT_EQ(f.evidence, (std::vector<std::string>{"b: stopped responding 5 times",
                                                  "c: crashed 4 times", "a: crashed 3 times",
                                                  "Google Chrome: crashed 2 times, stopped "
                                                  "responding once"}));
  EXPECT_EQ(f.fixes,
            (std::vector<std::string>{"Update the app, or uninstall and install it again.",
                                      "Reliability Monitor shows each crash with details."}));
  EXPECT_EQ(f.action, "tool:reliability");
}

// The health word is matched in any letter case, but the status phrase only as capitalised here:
// "Predictive Failure" lifts a drive that calls itself Healthy to 85, while the lower-case form
// leaves it unreported. A warning scores 60 and unhealthy 85. When the name is missing, empty or
// not text, the title says "drive" instead.
TEST(HealthFindings, DriveHealthWordsInAnyCase) {
  struct Case {
    Json drive;
    std::optional<uint32_t> score;
    const char* title;
    const char* evidence;
  } cases[] = {
      {{{"name", "Disk 0"}, {"health", "Healthy"}, {"status", "Predictive Failure"}},
       85,
       "Disk 0 is reporting problems",
       "Health: Healthy (Predictive Failure)"},
      {{{"name", "Disk 1"}, {"health", "WARNING"}, {"status", ""}},
       60,
       "Disk 1 is reporting problems",
       "Health: WARNING"},
      {{{"name", "Disk 2"}, {"health", "unhealthy"}, {"status", "Degraded, Predictive Failure"}},
       85,
       "Disk 2 is reporting problems",
       "Health: unhealthy (Degraded, Predictive Failure)"},
      {{{"health", "Warning"}, {"status", "OK"}},
       60,
       "drive is reporting problems",
       "Health: Warning (OK)"},
      {{{"name", ""}, {"health", "Unhealthy"}},
       85,
       "drive is reporting problems",
       "Health: Unhealthy"},
      {{{"name", 3}, {"health", "Warning"}}, 60, "drive is reporting problems", "Health: Warning"},
      {{{"name", "Disk 3"}, {"health", "Healthy"}, {"status", "predictive failure"}},
       std::nullopt,
       "",
       ""},
      {{{"name", "Disk 4"}, {"health", "Healthy"}, {"status", "OK"}}, std::nullopt, "", ""},
      {{{"name", "Disk 5"}, {"health", "Unknown"}}, std::nullopt, "", ""},
      {{{"name", "Disk 6"}, {"health", Json::array({"Unhealthy"})}}, std::nullopt, "", ""},
      {"Unhealthy", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    // Each drive is put in a list of its own, so a case can yield one finding at most.
    std::vector<Finding> found = health_findings(Json{{"drives", Json::array({c.drive})}}, kNow);
    ASSERT_EQ(found.size(), c.score ? 1u : 0u) << c.drive;
    if (!c.score) continue;
    EXPECT_EQ(found[0].id, "drive_health");
    EXPECT_EQ(found[0].score, *c.score) << c.drive;
    EXPECT_EQ(found[0].title, c.title);
    EXPECT_EQ(found[0].evidence, std::vector<std::string>{c.evidence});
    EXPECT_EQ(found[0].summary,
              "The drive itself says it isn't healthy. Failing drives get slow before they stop "
              "working.");
    EXPECT_EQ(found[0].fixes, (std::vector<std::string>{"Back up your files now.",
                                                        "Then plan to replace the drive."}));
    EXPECT_EQ(found[0].action, "tool:disk_management");
  }
}

TEST(HealthFindings, TheFixtureReportInRuleOrder) {
  const Json report = test::json_fixture("diag/health_report.json");
  // The results come rule by rule, boots, then apps, then drives, with a separate finding for each
  // failing drive. Sorting by score happens only later, in the overview. The time is the same
  // number as kNow.
  std::vector<Finding> found = health_findings(report, 1765000000);
  EXPECT_EQ(test::ids(found),
            (std::vector<std::string>{"slow_boot", "app_crashes", "drive_health", "drive_health"}));
}

TEST(HealthFindings, BadReportsGiveNothing) {
  // Each bad value is tried at three depths: as the whole report, as one of its members, and as
  // the only entry of that member's list.
  for (const Json& bad : test::json_fixture("diag/bad_inputs.json")) {
    EXPECT_TRUE(health_findings(bad, kNow).empty()) << bad;
    for (const char* member : {"boots", "apps", "drives"}) {
      EXPECT_TRUE(health_findings(Json{{member, bad}}, kNow).empty()) << member << " " << bad;
      EXPECT_TRUE(health_findings(Json{{member, Json::array({bad})}}, kNow).empty()) << bad;
    }
  }
}

// ---- folding into the system findings ------------------------------------

Finding scored(const char* id, uint32_t score, std::string summary = "") {
  return new_scored_finding(id, score, "", std::move(summary));
}

TEST(LoadFindings, DiskLatencyFoldsIntoTheFirstDiskBusy) {
  struct Case {
    uint32_t busy;
    uint32_t latency;
    uint32_t score;
    const char* level;
  } cases[] = {{40, 62, 62, "high"}, {70, 45, 70, "high"}, {30, 35, 35, "medium"}};
  // The folded finding keeps the larger of the two scores, and its level has to follow: 40 with 62
  // becomes 62 and high, while 70 with 45 stays at 70. The second disk_busy must come through
  // untouched.
  for (const Case& c : cases) {
    std::vector<Finding> main = {scored("all_clear", 0), scored("disk_busy", c.busy),
                                 scored("disk_busy", c.busy)};
    // Evidence that is already there shows the order after folding: the old line stays first and
    // the latency's summary is added behind it.
    main[1].evidence = {"Averaged 20 MB/s over the last 5 minutes"};
    merge_load_findings(
        main, {scored("disk_latency", c.latency, "Reads were slow."), scored("slow_boot", 30)});
    // The latency was felt only through the folded finding: "all_clear" stays.
    EXPECT_EQ(test::ids(main),
              (std::vector<std::string>{"all_clear", "disk_busy", "disk_busy", "slow_boot"}));
    EXPECT_EQ(main[1].score, c.score);
    EXPECT_EQ(main[1].level, c.level);
    EXPECT_EQ(
        main[1].evidence,
        (std::vector<std::string>{"Averaged 20 MB/s over the last 5 minutes", "Reads were slow."}));
    EXPECT_EQ(main[2].score, c.busy);
    EXPECT_TRUE(main[2].evidence.empty());
  }

  // Without a disk_busy the latency stands on its own and is felt.
  std::vector<Finding> main = {scored("all_clear", 0), scored("cpu_hog", 20)};
  // On its own a latency of 35 is enough to remove all_clear, whereas the slow_boot of 30 in the
  // cases above left it in place.
  merge_load_findings(main, {scored("disk_latency", 35)});
  EXPECT_EQ(test::ids(main), (std::vector<std::string>{"cpu_hog", "disk_latency"}));
}

// ---- through the overview -------------------------------------------------

Json overview_with(const Scene& s, const Json& report) {
  OverviewInputs in;
  in.drives = s.drives;
  in.uptime_secs = s.uptime_secs;
  Shared<CachedValue> health;
  // The lock is held by a temporary that ends with this statement, so the cache is free again
  // before read_monitor is given it.
  health.lock()->value = report;
  return overview_answer(in, read_monitor(in, s.m, health));
}

TEST(OverviewHealth, DiskLatencyBesideDiskBusyIsOneFinding) {
  Scene s;
  s.m.clock = std::make_shared<FixedClock>(kNow);
  s.group("copier", "Copier");
  s.fill(100, 10, {{"copier", test::disk_load(20 * kMiB)}});  // disk_busy 60
  // A mean of 300 ms would score 25 + 60 = 85 and is capped at 70. That beats the 60 of disk_busy,
  // so the folded finding shows 70 but keeps the group key of the app that causes the load.
  for (int i = 0; i < 100; ++i) s.m.system_samples.push_back(disk(300, 100));
  Json a = overview_with(s, nullptr);
  ASSERT_EQ(finding_ids(a), (std::vector<std::string>{"disk_busy"}));
  const Json& f = a["findings"][0];
  EXPECT_EQ(f["score"], 70);
  EXPECT_EQ(f["level"], "high");
  EXPECT_EQ(f["group_key"], "copier");
  EXPECT_EQ(f["evidence"].back(),
            "Reads and writes took 300 ms on average while the disk was busy over the last 5 "
            "minutes. Apps wait for every one of them.");
}

TEST(OverviewHealth, LowHealthFindingsKeepAllClearAndFeltOnesRemoveIt) {
  Scene s;
  s.m.clock = std::make_shared<FixedClock>(kNow);
  s.fill(100, 10);
  // Three events score 34, which is still low; 35 is already medium. That is why all_clear stays
  // beside this finding.
  Json a = overview_with(s, Json{{"apps", Json::array({app("chrome.exe", 2, 1)})}});
  ASSERT_EQ(finding_ids(a), (std::vector<std::string>{"app_crashes", "all_clear"}));
  EXPECT_EQ(a["findings"][0]["level"], "low");

  Json drive = {{"name", "Disk 0"}, {"health", "Warning"}};
  // A fourth event raises the app to 37 and medium, so all_clear goes. The order is now by score:
  // the drive at 60, the app at 37, and the 150-second start at 30 + 3 = 33.
  a = overview_with(s, Json{{"apps", Json::array({app("chrome.exe", 2, 2)})},
                            {"boots", Json::array({boot(kNow - kDaySecs, 150000)})},
                            {"drives", Json::array({drive})}});
  EXPECT_EQ(finding_ids(a), (std::vector<std::string>{"drive_health", "app_crashes", "slow_boot"}));
}

// Whatever the health cache holds, the answer is whole; only the findings
// that need a good report are left out.
TEST(OverviewHealth, BadCachedReportsLeaveTheirFindingsOut) {
  AppState state;
  state.monitor->lock()->clock = std::make_shared<FixedClock>(kNow);
  const Json bad = test::json_fixture("diag/bad_inputs.json");
  std::vector<Json> reports(bad.begin(), bad.end());
  // These two reports have the right outer shape, with real lists under known members, and go
  // wrong only inside the entries. They get past a check of the member's type and test the one on
  // each value.
  reports.push_back(Json{{"boots", Json::array({boot("soon", 500000)})},
                         {"apps", Json::array({app("x", 1.5, 9.5)})}});
  reports.push_back(Json{{"boots", Json::array({boot(nullptr, 500000)})},
                         {"drives", Json::array({nullptr, 1, "x"})}});
  for (const Json& report : reports) {
    // Only the cached report changes between passes; the state and its clock are shared by all of
    // them.
    state.health_cache->lock()->value = report;
    Json a = build_overview(state);
    EXPECT_EQ(a.size(), 20u) << report;
    for (const char* id : {"slow_boot", "app_crashes", "drive_health"}) {
      std::vector<std::string> ids = finding_ids(a);
      EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id << " " << report;
    }
  }
}

}  // namespace
}  // namespace trovik::diag
